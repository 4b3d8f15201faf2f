#include "lifecycle/payload_unpack.h"

#include "core/step_progress.h"

#include "util/text.h"

#include "util/file.h"
#include "util/wakeup.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace QUORPackageCore {
namespace {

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

// Inflates the payload's gzip on a thread of its own, so that inflating and writing the members go on at
// once, as tar's with a gzip beside it do; what is no gzip is handed on as it stands. It reads no further
// ahead than a few blocks.
class Inflater {
public:
    explicit Inflater(util::UniqueFd packed) : packed_(std::move(packed)), thread_([this] { Run(); }) {}
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater()
    {
        util::ChangeAndWake(mutex_, changed_, [this] { stopping_ = true; });
        thread_.join();
    }

    // The reader's callback: the next inflated block, 0 at the end, -1 with the archive's error set.
    static la_ssize_t Read(archive* handle, void* self, const void** block)
    {
        auto& inflater = *static_cast<Inflater*>(self);
        std::unique_lock lock(inflater.mutex_);
        inflater.changed_.wait(lock, [&] { return !inflater.ready_.empty() || inflater.ended_; });
        if (inflater.ready_.empty()) {
            if (!inflater.error_.empty()) {
                archive_set_error(handle, EIO, "%s", inflater.error_.c_str());
                return -1;
            }
            return 0;
        }
        inflater.reading_ = std::move(inflater.ready_.front());
        inflater.ready_.pop_front();
        lock.unlock();
        inflater.changed_.notify_all();
        *block = inflater.reading_.data();
        return static_cast<la_ssize_t>(inflater.reading_.size());
    }

    // How much of the packed payload has been read.
    std::uint64_t PackedBytes() const { return packedBytes_.load(std::memory_order_relaxed); }

private:
    static constexpr std::size_t kBlock = 256 << 10;
    static constexpr std::size_t kBlocksAhead = 4;
    static constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};

    using Block = std::vector<unsigned char>;

    // Reads more of the packed payload after what `z` has not taken yet; false at its end or on an error.
    bool Fill(z_stream& z, Block& input)
    {
        std::memmove(input.data(), z.next_in, z.avail_in);
        const ssize_t count =
            TEMP_FAILURE_RETRY(read(packed_.Get(), input.data() + z.avail_in, input.size() - z.avail_in));
        if (count < 0) {
            End(std::strerror(errno));
            return false;
        }
        packedBytes_.fetch_add(static_cast<std::uint64_t>(count), std::memory_order_relaxed);
        z.next_in = input.data();
        z.avail_in += static_cast<uInt>(count);
        return count > 0;
    }

    // Hands a block on, once the reader has taken enough of those before; false once the reader has gone.
    bool Hand(Block block)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_.size() < kBlocksAhead || stopping_; });
        if (stopping_) {
            return false;
        }
        ready_.push_back(std::move(block));
        lock.unlock();
        changed_.notify_all();
        return true;
    }

    void End(std::string error = {})
    {
        util::ChangeAndWake(mutex_, changed_, [&] {
            ended_ = true;
            error_ = std::move(error);
        });
    }

    void Run()
    {
        z_stream z{};
        Block input(kBlock);
        z.next_in = input.data();
        // Enough to tell a gzip by its first bytes.
        while (z.avail_in < sizeof kGzipMagic && Fill(z, input)) {
        }
        if (!ended_ && !(z.avail_in >= sizeof kGzipMagic && std::memcmp(z.next_in, kGzipMagic, 2) == 0)) {
            while (z.avail_in > 0 && Hand(Block(z.next_in, z.next_in + z.avail_in))) {
                z.avail_in = 0;
                Fill(z, input);
            }
            End(error_);
            return;
        }
        if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
            End("out of memory");
            return;
        }
        const std::unique_ptr<z_stream, int (*)(z_stream*)> owned(&z, inflateEnd);
        while (true) {
            Block output(kBlock);
            z.next_out = output.data();
            z.avail_out = static_cast<uInt>(output.size());
            int result = Z_OK;
            while (z.avail_out > 0 && result == Z_OK) {
                if (z.avail_in == 0 && !Fill(z, input)) {
                    // A gzip whose end has not come is cut short.
                    End(ended_ ? error_ : "truncated gzip input");
                    return;
                }
                result = inflate(&z, Z_NO_FLUSH);
            }
            if (result != Z_OK && result != Z_STREAM_END) {
                End(result == Z_MEM_ERROR ? "out of memory" : "gzip decompression failed");
                return;
            }
            output.resize(output.size() - z.avail_out);
            if (!output.empty() && !Hand(std::move(output))) {
                return;
            }
            if (result == Z_STREAM_END) {
                // Another member may follow, as gzip itself writes one for each file given; anything else
                // after the end is not the payload's.
                while (z.avail_in < sizeof kGzipMagic && Fill(z, input)) {
                }
                if (ended_) {
                    return;
                }
                if (z.avail_in < sizeof kGzipMagic || std::memcmp(z.next_in, kGzipMagic, 2) != 0) {
                    End();
                    return;
                }
                inflateReset(&z);
            }
        }
    }

    util::UniqueFd packed_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> ready_;
    Block reading_;
    bool stopping_ = false;
    bool ended_ = false;
    std::string error_;
    std::atomic<std::uint64_t> packedBytes_{0};
    // Last, so that it begins once all else is there.
    std::thread thread_;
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
    // Before the reader, which is freed first, as it reads from it.
    std::optional<Inflater> inflater;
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
    util::UniqueFd file(open(packed.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat packedStatus {};
    if (!file || fstat(file.Get(), &packedStatus) != 0) {
        cause = util::Format("Failed to open '%s': %s", packed.c_str(), std::strerror(errno));
        return Unpacked::kFailed;
    }
    inflater.emplace(std::move(file));
    if (archive_read_open(reader.get(), &*inflater, nullptr, Inflater::Read, nullptr) != ARCHIVE_OK) {
        cause = Complaint(reader.get());
        return Unpacked::kFailed;
    }

    // How far it has got is told in bytes of the packed payload, whose whole is known.
    const std::optional<std::uint64_t> whole = packedStatus.st_size;
    const auto tell = [&inflater, &whole] { StepProgress::Payload(inflater->PackedBytes(), whole); };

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
