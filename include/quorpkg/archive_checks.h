#pragma once

#include "quorpkg/errcode.h"
#include "quorpkg/export.h"

#include <json/forwards.h>

#include <string>

// Checks of a package before it is installed. More of them are members of PackageManager.
namespace QUORPackageTool {

struct PackageInfo;

/// Whether the file's MD5 digest, in lower-case hexadecimal, is the expected one.
QUORPKG_API bool PMSCompareCheckSum(const char* filePath, const char* expectedMd5);

/// Whether the record has a usable name, a well-formed version, a platform and a sound OS version window.
QUORPKG_API bool HasValidPackageInfo(PackageInfo& info);

/// Whether something else uses the package's web port. The system's own web ports, and the port of the
/// package's installed version, are no conflict.
QUORPKG_API bool PMSCheckPackagePortConflict(const PackageInfo& info);

/// Judges an archive without installing it. A failure sets `code` and the context's `error` object. `info`
/// gets the archive's INFO unless it already has a name.
QUORPKG_API bool CheckPackageFileInfoImpl(const char* language, const char* archivePath,
                                          std::string& displayName, PKG_ERRCODE& code, Json::Value& error,
                                          PackageInfo& info);
/// The same for the user interface. `message` is an array: empty on success, else a key of the translation
/// tables and, when its text has placeholders, an object with their values.
QUORPKG_API bool CheckPackageFileInfo(const char* language, const char* archivePath, std::string& displayName,
                                      Json::Value& message);

} // namespace QUORPackageTool
