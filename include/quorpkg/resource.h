#pragma once

#include "quorpkg/errcode.h"
#include "quorpkg/export.h"

#include <quor/pkg_utils.h>

#include <json/forwards.h>

#include <cstdint>
#include <string>

namespace QUORPackageTool {
struct PackageInfo;
}

/// Runs the resource workers that a package requests in conf/resource, and keeps what they acquired in
/// conf/resource.own. Where a function takes `dir`, it is the folder of an unpacked archive, and an empty one
/// stands for the installed package. Failures set the core error.
namespace QUORPackageTool::Resource {

/// The timings at which a worker runs: one at which it acquires, and one at which it releases.
enum INTERVAL : std::uint32_t {
    FROM_PREINST_TO_POSTUNINST = QUOR::PkgUtils::TIMING_PREINST | QUOR::PkgUtils::TIMING_POSTUNINST,
    FROM_POSTINST_TO_PREUNINST = QUOR::PkgUtils::TIMING_POSTINST | QUOR::PkgUtils::TIMING_PREUNINST,
    FROM_POSTINST_TO_POSTUNINST = QUOR::PkgUtils::TIMING_POSTINST | QUOR::PkgUtils::TIMING_POSTUNINST,
    FROM_ENABLE_TO_DISABLE = QUOR::PkgUtils::TIMING_ENABLE | QUOR::PkgUtils::TIMING_DISABLE,
    FROM_STARTUP_TO_POSTUNINST = QUOR::PkgUtils::TIMING_STARTUP | QUOR::PkgUtils::TIMING_POSTUNINST,
    FROM_STARTUP_TO_HALT = QUOR::PkgUtils::TIMING_STARTUP | QUOR::PkgUtils::TIMING_HALT,
};

/// Gives a new worker, or null when memory is exhausted.
using WorkerFactory = QUOR::PkgUtils::IWorker* (*)();

struct BuiltinWorker {
    const char* id; ///< The member of conf/resource that the worker serves.
    INTERVAL interval;
    std::uint32_t internal; ///< 1 when only the maker's packages may request it.
    WorkerFactory factory;
};

/// The built-in workers in the order in which they acquire. The last row has a null id.
QUORPKG_API extern const BuiltinWorker g_BuiltinWorkers[];

/// Acquires, in a forked child, the requested resources whose interval begins at `timing`. The first failure
/// ends the run and, except at postinst, rolls it back. `variables` fill the request's {{placeholders}}: an
/// object, or a null pointer for none.
QUORPKG_API bool Acquire(QUOR::PkgUtils::TIMING timing, const PackageInfo& info, PKG_INSTALLATION_TYPE kind,
                         QUOR::PkgUtils::WorkerResp& resp, const Json::Value* variables = nullptr,
                         const std::string& dir = {});

/// Releases those whose interval ends at `timing`, in reverse order. A failure does not stop the others.
QUORPKG_API bool Release(QUOR::PkgUtils::TIMING timing, const PackageInfo& info, PKG_INSTALLATION_TYPE kind,
                         QUOR::PkgUtils::WorkerResp& resp, const Json::Value* variables = nullptr,
                         const std::string& dir = {});

/// Updates one resource of an installed package; the worker finds `arguments` under "@helper-args" in its
/// request. False (0xD900) when the worker is not updatable.
QUORPKG_API bool Update(const PackageInfo& info, const std::string& id, const Json::Value& arguments,
                        QUOR::PkgUtils::WorkerResp& resp);

/// Adds to the request what every package needs: its systemd units.
QUORPKG_API bool InitRequiredFields(const std::string& pkg, const std::string& dir);

/// Carry the record of acquired resources over an upgrade. A killed upgrade leaves the backup for its repeat.
/// Having no record to save or to restore is no failure.
QUORPKG_API bool BackupResourceFile(const std::string& pkg);
QUORPKG_API bool RestoreResourceFile(const std::string& pkg, const std::string& dir);

/// False with core error 0x700 when the file is missing, 0xA00 when it is not valid JSON.
QUORPKG_API bool ReadJsonFile(const std::string& path, Json::Value& value);
/// Replaces the whole file, with mode 0600.
QUORPKG_API bool WriteJsonFile(const std::string& path, Json::Value& value, bool fsync);

/// One member of an installed package's request, or of its record. False (0x2000) when there is none.
QUORPKG_API bool GetRequestObject(const std::string& pkg, const std::string& id, Json::Value& out);
QUORPKG_API bool GetOwnObject(const std::string& pkg, const std::string& id, Json::Value& out);

/// Makes sure that the package's conf folder exists, with mode 0755.
QUORPKG_API bool CreateFolder(const std::string& pkg, const std::string& dir);

/// Installs a package's units anew, over the existing ones, and refreshes its enable state.
QUORPKG_API bool RestoreSystemdUnit(const std::string& pkg);

} // namespace QUORPackageTool::Resource

namespace QUORPackageTool::Util {

/// Replaces each {{name}} in the strings of `target` by that member of `variables`, then removes every null
/// and every string that still holds a placeholder. False (0xD00) when `variables` is not an object.
QUORPKG_API bool ReplaceVariables(const Json::Value& variables, Json::Value& target);

} // namespace QUORPackageTool::Util
