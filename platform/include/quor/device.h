#pragma once

#include <optional>
#include <string>

// How the device presents itself to the maker's servers.

/// The User-Agent for the requests of a component, such as "package". Sets the core error on failure.
std::optional<std::string> QLIBHxinfoUserAgentGet(const std::string& component);

/// The hardware identity, in at most `length` characters. Here it is "hwid" of /etc.defaults/quorinfo.conf.
std::optional<std::string> quorcrypto_hwid_str(std::size_t length);

/// The base address of the account server's package interface: "package_server" of that file.
std::optional<std::string> QUORQUORACCTServerConfigGet();
