// The archive tool's work: a qbx archive is an uncompressed tar, which a signed one follows with a Seal.

#include "archive_tool.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qbx {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kBlockSize = 128 << 10;
constexpr std::array<char, 16> kSealMark{"QBX-SIGNATURE-1"};

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;
using PublicKey = std::array<unsigned char, 32>;

/// An Ed25519 signature over the SHA-256 of all that precedes it. It names its key, so that a stranger's
/// sound signature can be told from a broken one.
struct Seal {
    PublicKey signer;
    std::array<unsigned char, 64> signature;
    std::array<char, 16> mark;
};

template <auto Free>
struct Freeing {
    void operator()(auto* pointer) const { Free(pointer); }
};
using Key = std::unique_ptr<EVP_PKEY, Freeing<EVP_PKEY_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Freeing<EVP_MD_CTX_free>>;
using Tar = std::unique_ptr<archive, Freeing<archive_free>>;

void Require(bool condition, const std::string& complaint)
{
    if (!condition) {
        throw std::runtime_error(complaint);
    }
}

Key LoadKey(const std::string& path, decltype(PEM_read_bio_PUBKEY)* read)
{
    const std::unique_ptr<BIO, Freeing<BIO_free>> file(BIO_new_file(path.c_str(), "r"));
    return Key(file ? read(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

// A key file that the maker names: one that cannot be opened is named with why, rather than as no key.
void RequireReadable(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    Require(file != nullptr, "cannot read " + path + ": " + std::strerror(errno));
    std::fclose(file);
}

std::optional<PublicKey> PublicPart(const Key& key)
{
    PublicKey raw{};
    std::size_t size = raw.size();
    if (!key || !EVP_PKEY_is_a(key.get(), "ED25519") ||
        EVP_PKEY_get_raw_public_key(key.get(), raw.data(), &size) != 1) {
        return std::nullopt;
    }
    return raw;
}

/// Reads the tar of an archive once, hashing every byte that it hands out, so that what is judged is what was
/// extracted even if the file changes meanwhile.
class Body {
public:
    explicit Body(const std::string& path) : size_(fs::file_size(path)), file_(path, std::ios::binary)
    {
        Require(file_.good(), "cannot read " + path);
        block_.resize(static_cast<std::size_t>(std::min(size_, kBlockSize)));
        if (Seal seal{}; size_ >= sizeof seal) {
            file_.seekg(static_cast<std::streamoff>(size_ - sizeof seal));
            file_.read(reinterpret_cast<char*>(&seal), sizeof seal).seekg(0);
            if (seal.mark == kSealMark) {
                seal_ = seal;
                size_ -= sizeof seal;
            }
        }
    }

    const std::optional<Seal>& GetSeal() const { return seal_; }
    std::uintmax_t Size() const { return size_; }

    /// Comes before the first Read. Without a signature to make or check, hashing would only cost time.
    void StartHashing()
    {
        hash_.reset(EVP_MD_CTX_new());
        Require(EVP_DigestInit(hash_.get(), EVP_sha256()) == 1, "cannot hash");
    }

    /// The next block's size: 0 at the end, negative on failure.
    la_ssize_t Read(const void** block)
    {
        const auto count =
            static_cast<la_ssize_t>(std::min<std::uintmax_t>(size_ - position_, block_.size()));
        if (!file_.read(block_.data(), count) ||
            (hash_ && EVP_DigestUpdate(hash_.get(), block_.data(), count) != 1)) {
            return -1;
        }
        position_ += count;
        *block = block_.data();
        return count;
    }

    Digest Finish()
    {
        const void* block = nullptr;
        while (Read(&block) > 0) {
        }
        Digest digest{};
        Require(position_ == size_ && EVP_DigestFinal(hash_.get(), digest.data(), nullptr) == 1,
                "cannot read the archive");
        return digest;
    }

private:
    std::uintmax_t size_;
    std::uintmax_t position_ = 0;
    std::ifstream file_;
    std::optional<Seal> seal_;
    DigestContext hash_;
    std::vector<char> block_;
};

// Whose seal the archive bears: kMakers where it is that of the public key at `keyPath`.
ExitStatus Judge(Body& body, const char* keyPath = kMakerKeyPath)
{
    const std::optional<Seal>& seal = body.GetSeal();
    if (!seal) {
        return kNotMakers;
    }
    const Digest digest = body.Finish();
    const Key key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, seal->signer.data(), seal->signer.size()));
    const DigestContext context(EVP_MD_CTX_new());
    if (!key || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestVerify(context.get(), seal->signature.data(), seal->signature.size(), digest.data(),
                         digest.size()) != 1) {
        return kBrokenSignature;
    }
    return PublicPart(LoadKey(keyPath, PEM_read_bio_PUBKEY)) == seal->signer ? kMakers : kNotMakers;
}

} // namespace

// The two algorithms that are used need none of what OpenSSL would spend most of a short run loading.
void StartOpenSsl()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS |
                            OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS |
                            OPENSSL_INIT_NO_ATEXIT,
                        nullptr);
}

void Sign(const std::string& keyPath, const std::string& archivePath)
{
    RequireReadable(keyPath);
    const Key key = LoadKey(keyPath, PEM_read_bio_PrivateKey);
    const std::optional<PublicKey> signer = PublicPart(key);
    Require(signer.has_value(), keyPath + " is not an Ed25519 private key");

    Body body(archivePath);
    body.StartHashing();
    const Digest digest = body.Finish();
    Seal seal{*signer, {}, kSealMark};
    std::size_t size = seal.signature.size();
    const DigestContext context(EVP_MD_CTX_new());
    Require(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                EVP_DigestSign(context.get(), seal.signature.data(), &size, digest.data(), digest.size()) ==
                    1,
            "cannot sign");

    // This overwrites an earlier seal.
    std::fstream file(archivePath, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(body.Size())).write(reinterpret_cast<char*>(&seal), sizeof seal);
    file.close();
    Require(file.good(), "cannot write " + archivePath);
}

namespace {

/// The name without "." components and with a '/' after each of the others.
std::string CheckedName(const char* name)
{
    Require(name != nullptr, "a member has no name");
    const fs::path path(name);
    std::string checked;
    for (const fs::path& component : path) {
        Require(component != "/" && component != "..", "refusing the path " + path.string());
        if (component != "." && !component.empty()) {
            checked += component.string() + "/";
        }
    }
    return checked;
}

void Check(la_ssize_t result, const Tar& tar)
{
    if (result < ARCHIVE_OK) {
        const char* reason = archive_error_string(tar.get());
        throw std::runtime_error(reason != nullptr ? reason : "cannot read the archive");
    }
}

// Whether a link of this checked name, to this target, leads to somewhere inside the extraction, as the
// kernel follows it from the link's folder.
bool LeadsInside(const std::string& name, const char* target)
{
    if (target == nullptr || *target == '\0' || *target == '/') {
        return false;
    }
    long depth = static_cast<long>(std::count(name.begin(), name.end(), '/')) - 1;
    for (const fs::path& component : fs::path(target)) {
        if (component == "..") {
            if (--depth < 0) {
                return false;
            }
        } else if (component != "." && !component.empty()) {
            ++depth;
        }
    }
    return true;
}

void WriteMember(const Tar& reader, archive_entry* entry, const std::string& name, const Tar& disk)
{
    // A device, pipe or socket in a package's tree would block or reach beyond it when root opens it. A hard
    // link has no type of its own: it names a member that was checked before it.
    const mode_t type = archive_entry_filetype(entry);
    Require(type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK ||
                archive_entry_hardlink(entry) != nullptr,
            "refusing a member that is no file, folder or link");
    // A link out would lead root's later reads, and whoever owns the tree, to what lies beyond it. A second
    // name of a link is a link of its own, in another folder.
    if (const char* first = archive_entry_hardlink(entry)) {
        struct stat status {};
        const std::string path = CheckedName(first);
        Require(lstat(path.substr(0, path.size() - 1).c_str(), &status) != 0 || !S_ISLNK(status.st_mode),
                "refusing a second name of a link");
    } else {
        Require(type != AE_IFLNK || LeadsInside(name, archive_entry_symlink(entry)),
                "refusing a link that leads out of the archive");
    }
    archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) | (type == AE_IFDIR ? 0700 : 0600));
    Check(archive_write_header(disk.get(), entry), disk);

    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (int result = 0;
         (result = archive_read_data_block(reader.get(), &block, &size, &offset)) != ARCHIVE_EOF;) {
        Check(result, reader);
        Check(archive_write_data_block(disk.get(), block, size, offset), disk);
    }
    Check(archive_write_finish_entry(disk.get()), disk);
}

/// Extracts the member, or all when it is empty, into the current directory.
void Unpack(Body& body, const std::string& member)
{
    const Tar reader(archive_read_new());
    archive_read_support_format_tar(reader.get());
    const auto read = [](archive*, void* source, const void** block) {
        return static_cast<Body*>(source)->Read(block);
    };
    Check(archive_read_open(reader.get(), &body, nullptr, read, nullptr), reader);
    const Tar disk(archive_write_disk_new());
    archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);

    const std::string wanted = CheckedName(member.c_str());
    bool found = wanted.empty();
    archive_entry* entry = nullptr;
    for (int result = 0; (result = archive_read_next_header(reader.get(), &entry)) != ARCHIVE_EOF;) {
        // A warning is about a name outside the locale's character set, whose bytes are kept.
        Check(result == ARCHIVE_WARN ? ARCHIVE_OK : result, reader);
        const std::string name = CheckedName(archive_entry_pathname(entry));
        if (!name.empty() && name.starts_with(wanted)) {
            WriteMember(reader, entry, name, disk);
            found = true;
        }
    }
    Check(archive_write_close(disk.get()), disk);
    Require(found, "the archive holds no " + member);
}

void MoveContent(const fs::path& from, const fs::path& to)
{
    const std::vector<fs::directory_entry> entries(fs::directory_iterator(from), {});
    for (const fs::directory_entry& entry : entries) {
        const fs::path target = to / entry.path().filename();
        if (fs::is_directory(entry.symlink_status()) && fs::is_directory(fs::symlink_status(target))) {
            MoveContent(entry.path(), target);
        } else {
            fs::rename(entry.path(), target);
        }
    }
}

/// A private folder within the target, where the members wait for the verdict.
class Quarantine {
public:
    explicit Quarantine(const fs::path& target) : path_(target / ".quorarchive.XXXXXX")
    {
        Require(mkdtemp(path_.data()) != nullptr, "cannot write to " + target.string());
    }
    Quarantine(const Quarantine&) = delete;
    Quarantine& operator=(const Quarantine&) = delete;
    ~Quarantine()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace

ExitStatus Extract(const std::string& archivePath, const fs::path& target, const std::string& member)
{
    Body body(archivePath);
    if (body.GetSeal()) {
        body.StartHashing();
    }
    const Quarantine quarantine(target);
    fs::current_path(quarantine.Path());
    umask(022);
    try {
        Unpack(body, member);
    } catch (const std::runtime_error&) {
        if (Judge(body) == kBrokenSignature) {
            return kBrokenSignature;
        }
        throw;
    }
    const ExitStatus verdict = Judge(body);
    if (verdict != kBrokenSignature) {
        MoveContent(quarantine.Path(), target);
    }
    return verdict;
}

ExitStatus Verify(const std::string& archivePath, const std::string& keyPath, bool& sealed)
{
    RequireReadable(keyPath);
    Require(PublicPart(LoadKey(keyPath, PEM_read_bio_PUBKEY)).has_value(),
            keyPath + " is not an Ed25519 public key");
    Body body(archivePath);
    sealed = body.GetSeal().has_value();
    if (sealed) {
        body.StartHashing();
    }
    return Judge(body, keyPath.c_str());
}

} // namespace qbx
