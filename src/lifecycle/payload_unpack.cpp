#include "lifecycle/payload_unpack.h"

#include "core/step_progress.h"

#include "util/text.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace QUORPackageCore {
namespace {

constexpr std::size_t kReadBlock = 128 << 10;

struct ArchiveFree {
    void operator()(archive* handle) const { archive_free(handle); }
};
using Archive = std::unique_ptr<archive, ArchiveFree>;

// A stranger names the members: none leaves the folder, by a leading '/' or by "..". The name without "." and
// empty components, so that one path has one name.
std::optional<std::string> NameInside(const char* name)
{
    if (name == nullptr || *name == '\0' || *name == '/') {
        return std::nullopt;
    }
    std::string plain;
    for (std::string_view rest = name; !rest.empty();) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        if (component == "..") {
            return std::nullopt;
        }
        if (!component.empty() && component != ".") {
            plain.append(plain.empty() ? "" : "/").append(component);
        }
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return plain;
}

// The links that earlier members made. No member is written through one: a link may lead anywhere. Looking up
// names costs far less than looking at each folder on the way to each member.
class MadeLinks {
public:
    bool AreOnTheWayTo(const std::string& name) const
    {
        for (std::size_t slash = name.find('/'); !links_.empty() && slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            if (links_.contains(name.substr(0, slash))) {
                return true;
            }
        }
        return false;
    }

    bool Contain(const std::string& name) const { return links_.contains(name); }

    // Once a link, a name stays one here: the writer may keep a link to a folder for a later folder's member.
    void Add(const std::string& name) { links_.insert(name); }

private:
    std::unordered_set<std::string> links_;
};

std::string Complaint(archive* handle)
{
    const char* reason = archive_error_string(handle);
    return reason != nullptr ? reason : "the archive cannot be read";
}

// Of the member that is being written, or else of the archive.
std::string Cause(const char* member, archive* handle)
{
    return member == nullptr ? Complaint(handle) : util::Format("%s: %s", member, Complaint(handle).c_str());
}

// As a change of owner would, the member keeps no set-user-id bit, nor a set-group-id one that it runs with.
bool GiveTo(const QUORPackageTool::Privilege::PayloadOwner& owner, archive_entry* entry)
{
    const mode_t type = archive_entry_filetype(entry);
    if (owner.refusesDevices && (type == AE_IFBLK || type == AE_IFCHR)) {
        return false;
    }
    archive_entry_set_uid(entry, owner.uid);
    archive_entry_set_gid(entry, owner.gid);
    // The writer looks owners up by name first.
    archive_entry_copy_uname(entry, nullptr);
    archive_entry_copy_gname(entry, nullptr);
    if (type != AE_IFDIR) {
        const mode_t mode = archive_entry_perm(entry) & ~S_ISUID;
        archive_entry_set_perm(entry, (mode & S_IXGRP) != 0 ? mode & ~S_ISGID : mode);
    }
    return true;
}

// The writer would make the folders on the way to a member that no member made as root's, and put one in the
// place of a member that is none.
bool MakeFoldersOnTheWay(const std::string& prefix, const std::string& name,
                         const QUORPackageTool::Privilege::PayloadOwner& owner,
                         std::unordered_set<std::string>& folders, std::string& cause)
{
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        std::string folder = name.substr(0, slash);
        if (folders.contains(folder)) {
            continue;
        }
        const std::string path = prefix + folder;
        struct stat status {};
        if (mkdir(path.c_str(), 0755) != 0 &&
            (errno != EEXIST || lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))) {
            cause = util::Format("%s: refusing a member below one that is no folder", name.c_str());
            return false;
        }
        if (lchown(path.c_str(), owner.uid, owner.gid) != 0) {
            cause = util::Format("%s: %s", folder.c_str(), std::strerror(errno));
            return false;
        }
        folders.insert(std::move(folder));
    }
    return true;
}

} // namespace

Unpacked UnpackTarball(const std::string& packed, const std::string& dir,
                       const QUORPackageTool::Privilege::PayloadOwner& owner, std::string& cause)
{
    const Archive reader(archive_read_new());
    const Archive disk(archive_write_disk_new());
    if (!reader || !disk) {
        cause = "out of memory";
        return Unpacked::kFailed;
    }
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // What root's tar restores.
    archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_OWNER | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    archive_write_disk_set_standard_lookup(disk.get());
    if (archive_read_open_filename(reader.get(), packed.c_str(), kReadBlock) != ARCHIVE_OK) {
        cause = Complaint(reader.get());
        return Unpacked::kFailed;
    }

    // How far it has got is told in bytes of the packed payload, whose whole is known.
    struct stat packedStatus {};
    const std::optional<std::uint64_t> whole = stat(packed.c_str(), &packedStatus) == 0
                                                   ? std::optional<std::uint64_t>(packedStatus.st_size)
                                                   : std::nullopt;
    const auto tell = [&reader, &whole] {
        StepProgress::Payload(static_cast<std::uint64_t>(archive_filter_bytes(reader.get(), -1)), whole);
    };

    const std::string prefix = dir + '/';
    MadeLinks links;
    std::unordered_set<std::string> folders;
    archive_entry* entry = nullptr;
    for (int result = 0; (result = archive_read_next_header(reader.get(), &entry)) != ARCHIVE_EOF;) {
        // A warning is about a name outside the locale's character set, whose bytes are kept.
        if (result < ARCHIVE_WARN) {
            cause = Complaint(reader.get());
            return Unpacked::kFailed;
        }
        const char* name = archive_entry_pathname(entry);
        const char* first = archive_entry_hardlink(entry);
        const std::optional<std::string> plain = NameInside(name);
        const std::optional<std::string> plainFirst = first != nullptr ? NameInside(first) : std::nullopt;
        const bool isLink =
            archive_entry_filetype(entry) == AE_IFLNK || (plainFirst && links.Contain(*plainFirst));
        // The writer makes something of its own of a member of no type, or of one named as a folder that is
        // none, which no honest tar writes.
        if (const mode_t type = archive_entry_filetype(entry);
            (first == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK &&
             type != AE_IFCHR && type != AE_IFBLK && type != AE_IFIFO) ||
            (type != AE_IFDIR && name != nullptr && std::string_view(name).ends_with('/'))) {
            cause = util::Format("%s: refusing a member of no known type", name != nullptr ? name : "");
            return Unpacked::kFailed;
        }
        if (!plain || (first != nullptr && !plainFirst)) {
            cause = util::Format("%s: refusing a name that leaves the folder",
                                 name != nullptr ? name : "a member without a name");
            return Unpacked::kFailed;
        }
        if (links.AreOnTheWayTo(*plain) || (plainFirst && links.AreOnTheWayTo(*plainFirst)) ||
            (plain->empty() && archive_entry_filetype(entry) != AE_IFDIR)) {
            cause = util::Format("%s: refusing to write through a link", name);
            return Unpacked::kFailed;
        }
        if (isLink) {
            links.Add(*plain);
        }
        if (!owner.asArchived && !GiveTo(owner, entry)) {
            cause = util::Format(
                "%s: a device node, which no package that the maker did not sign may hold: take it "
                "out of the payload",
                plain->c_str());
            return Unpacked::kRefusedToOwner;
        }
        // The folder's own path is root's, and no member's name makes the written one leave it.
        const std::string member = name;
        archive_entry_copy_pathname(entry, (prefix + *plain).c_str());
        if (plainFirst) {
            archive_entry_copy_hardlink(entry, (prefix + *plainFirst).c_str());
        }
        if (!owner.asArchived && !MakeFoldersOnTheWay(prefix, *plain, owner, folders, cause)) {
            return Unpacked::kFailed;
        }
        // The writer only warns of a write that failed, as on a full disk.
        if (archive_write_header(disk.get(), entry) != ARCHIVE_OK) {
            cause = Cause(member.c_str(), disk.get());
            return Unpacked::kFailed;
        }
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        while ((result = archive_read_data_block(reader.get(), &block, &size, &offset)) != ARCHIVE_EOF) {
            if (result < ARCHIVE_WARN) {
                cause = Cause(member.c_str(), reader.get());
                return Unpacked::kFailed;
            }
            if (archive_write_data_block(disk.get(), block, size, offset) != ARCHIVE_OK) {
                cause = Cause(member.c_str(), disk.get());
                return Unpacked::kFailed;
            }
            tell();
        }
        if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK) {
            cause = Cause(member.c_str(), disk.get());
            return Unpacked::kFailed;
        }
        if (archive_entry_filetype(entry) == AE_IFDIR) {
            folders.insert(*plain);
        }
    }
    // The folders get their modes and times last, once nothing more is written into them.
    if (archive_write_close(disk.get()) != ARCHIVE_OK) {
        cause = Complaint(disk.get());
        return Unpacked::kFailed;
    }
    return Unpacked::kAll;
}

} // namespace QUORPackageCore
