#pragma once

#include <string>
#include <vector>

// The directory server and the Windows domain that the device belongs to. The stand-in reads
// /var/lib/qvx/directory.json: {"ldap": {"suffix": name}, "domain": {"admin_groups": [name]}}.

bool QUORLDAPIsBinded();
/// What follows the "@" in the names of the directory's accounts. Negative on failure.
int QUORLDAPLoginSuffixGet(std::string& suffix);

bool QUORWinsIsJoined();
/// Appends the domain's administrator groups. Negative on failure.
int QUORGroupDomainAdminListGet(std::vector<std::string>& groups);
