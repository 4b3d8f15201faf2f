#pragma once

#include "util/file.h"

#include <string>

/// A package's account owns the folders of its payload, and may move a file that root keeps there to the
/// name of another at any time. So when root makes a file of the payload root's, it also keeps a copy beside
/// the tree's registry, where no account can rename or replace anything: the pin of the file's path. What
/// root later publishes, runs or obeys from such a file comes from its pin.
namespace QUORPackageTool {

/// Keeps the content and mode of the open file, which is root's alone, as the pin of the payload's `relPath`
/// in the unpacked tree `dir`. Logs nothing.
bool PinPayloadFile(const std::string& dir, const std::string& relPath, int file);

/// The path of the pin of the payload's `relPath` in the tree `dir`; empty for a path that climbs or names
/// the payload itself.
std::string PinPath(const std::string& dir, const std::string& relPath);

/// Opens a file of the installed package's payload that root may publish, run, load or obey, named `path`
/// below its target and opened as `opened` (the same, or a path to it that no rename can lead elsewhere): as
/// util::OpenRootOnlyFile opens it, or, where a folder on its way is the account's, its pin, as long as the
/// file there is still root's alone. EPERM when neither is root's word.
util::UniqueFd OpenRootsPayloadFile(const std::string& package, const std::string& path,
                                    const std::string& opened);

} // namespace QUORPackageTool
