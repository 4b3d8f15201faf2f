#pragma once

#include "quorpkg/errcode.h"
#include "quorpkg/export.h"

#include <json/forwards.h>

#include <map>
#include <string>

// The wizards and texts that a package brings for the user interface.
namespace QUORPackageTool {

/// The name of the wizard file in WIZARD_UIFILES for an install, an upgrade and an uninstall.
QUORPKG_API extern const std::map<PKG_INSTALLATION_TYPE, std::string> UIFileMapping;

/// Loads a wizard file: an array of steps, each with an array of "items".
QUORPKG_API bool PMReadUIFileContent(const std::string& path, Json::Value& out);

/// Adds each "key" below `node` that has a "defaultValue" to `out`, with that value as text.
QUORPKG_API void getUIDefaultValues(Json::Value node, Json::Value& out);

/// A translated text of an installed package; empty when it has none.
QUORPKG_API std::string PMSGetText(const std::string& package, const std::string& language,
                                   const std::string& section, const std::string& key);

} // namespace QUORPackageTool
