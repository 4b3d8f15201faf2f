#pragma once

#include "util/file.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Temporaries that a killed process leaves are told from those of a live one by a lock: their maker holds a
// shared lock on each for as long as it uses it, and the kernel lets go of it when the maker dies. A sweeper
// removes only what it can lock exclusively, and a maker checks, once it holds its lock, that no sweeper
// removed the name before, so that the two never take the same temporary.
namespace util {

/// Makes a file from a mkstemp template, whose X's it fills in, and holds it until the descriptor closes.
UniqueFd MakeHeldFile(std::string& path);
/// Makes a folder from a mkdtemp template, whose X's it fills in, and holds it as long as it exists or this
/// process lives.
bool MakeHeldFolder(std::string& path, mode_t mode);
/// Holds a folder that exists at a fixed name until the descriptor closes. Fails with ESTALE when a sweeper
/// removed it first: the caller makes it again. Only for a folder that nobody else may open, who could lock
/// it first and hold root up.
UniqueFd HoldFolder(const std::string& path);
/// Lets go of a folder that MakeHeldFolder made, and of those it made within it, once it is removed, so that
/// its volume is not kept busy.
void LetGoOfFolder(const std::string& path);

/// Whether the path, as given, lies in a folder that this process made with MakeHeldFolder or holds: a
/// temporary, which needs no flush, since it is swept after a crash.
bool IsWithinHeldFolder(const std::string& path);

/// Removes, following no link, each file or folder in `folder` whose name starts with `prefix` and that no
/// live process holds; `confirm`, when given, is asked for each one while the sweeper holds it.
void SweepLeftovers(int folder, std::string_view prefix,
                    const std::function<bool(const std::string& name)>& confirm = {});
/// Removes the folder `name` in `parent`, root's, with all in it, unless a live process holds one of root's
/// own entries in it whose name starts with `prefix` (made with MakeHeldFolder or MakeHeldFile, and that
/// nobody else may open), or `confirm`, when given, says no; false when it stays.
bool RemoveFolderUnlessHeld(int parent, const std::string& name, std::string_view prefix,
                            const std::function<bool()>& confirm = {});
/// SweepLeftovers on a folder by its path, at most once in a while in each process, for a writer that comes
/// there often.
void SweepLeftoversNowAndThen(const std::string& folder, std::string_view prefix);

/// Makes a rename in `folder` durable: at once, or at the end of the thread's FolderFlushes when one lives.
bool FlushFolder(const std::string& folder);

/// Renames a written temporary over `path` so that a power cut leaves the old file or the whole new one: the
/// file is flushed before, and the folder after it, so that the new name stays (see FolderFlushes). When the
/// rename fails the temporary is removed; false also when that last flush failed, with the new file in place.
bool RenameIntoPlace(int file, const std::string& temporary, const std::string& path);

/// While one lives on a thread, the folders that FlushFolder is given there are flushed once each, when it
/// ends or flushes: for a phase whose files may reach the disk in any order among themselves, as long as all
/// have done so before the next phase. A folder named through a descriptor must stay open until then.
class FolderFlushes {
public:
    FolderFlushes();
    FolderFlushes(const FolderFlushes&) = delete;
    FolderFlushes& operator=(const FolderFlushes&) = delete;
    ~FolderFlushes();

    /// Flushes the folders collected so far; false when one of them failed.
    bool Flush();

private:
    friend bool FlushFolder(const std::string& folder);

    FolderFlushes* outer_;
    std::vector<std::string> folders_;
};

} // namespace util
