#pragma once

#include <string>
#include <vector>

/// The extensions of the content-extraction service. Here they are kept in /var/lib/qvx/content_extract.json,
/// as {"basic" or "other": {name: {"conf": path, "lib": path}}}. A failure is thrown, with its reason.
namespace QUOR::CONTENT_EXTRACT {

enum class ExtensionType {
    kBasic = 0,
    kOther = 1
};

/// Replaces an extension of the same name and type. Both files must exist.
void InstallExtension(const std::string& name, ExtensionType type, const std::string& configPath,
                      const std::string& libraryPath);
/// An extension that is not registered is no failure.
void UninstallExtension(const std::string& name, ExtensionType type);
/// The names of the registered extensions of the type, whoever registered them.
std::vector<std::string> ListExtensions(ExtensionType type);

} // namespace QUOR::CONTENT_EXTRACT
