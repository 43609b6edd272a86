/*
 * Wraps libzip in a reader and a writer that own their archive handle and report failures as text.
 * The reader lists the entry names on opening and then streams members by index, with a limit on
 * the bytes accepted. The writer collects additions in memory and touches the file on disk only in
 * Commit; a writer destroyed without it drops its changes. Because libzip reads its sources at
 * that late point, the files and texts added must stay available until then.
 */
#include "bundle/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <array>

namespace {

// The message belongs to the error object, so it is copied into a string before zip_error_fini
// releases it.
std::string ErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// zip_open reports through a code, as there is no handle to ask when it fails. Callers that must
// tell failures apart get that code through failure; a success sets it to ZIP_ER_OK.
zip_t* OpenArchive(const std::string& path, int flags, std::string& reason,
                   int* failure = nullptr) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), flags, &code);
    if (failure != nullptr) {
        *failure = archive == nullptr ? code : ZIP_ER_OK;
    }
    if (archive == nullptr) {
        reason = code == ZIP_ER_NOZIP ? std::string("not a zip archive") : ErrorText(code);
    }
    return archive;
}

}  // namespace

// Owns the handle, so each early return closes the archive. Discarding closes it without writing.
struct CZipReader::CArchive {
    zip_t* Handle = nullptr;
    ~CArchive() {
        if (Handle != nullptr) {
            zip_discard(Handle);
        }
    }
};

CZipReader::CZipReader(std::unique_ptr<CArchive> archive) : Archive(std::move(archive)) {}
CZipReader::~CZipReader() = default;

std::unique_ptr<CZipReader> CZipReader::Open(const std::string& path, std::string& reason,
                                             bool& namesTwice) {
    auto archive = std::make_unique<CArchive>();
    int code = ZIP_ER_OK;
    // ZIP_CHECKCONS asks libzip for stricter consistency checks on opening, so a malformed archive
    // fails here and not halfway through a read.
    archive->Handle = OpenArchive(path, ZIP_RDONLY | ZIP_CHECKCONS, reason, &code);
    namesTwice = code == ZIP_ER_EXISTS;  // libzip refuses a name twice itself
    if (archive->Handle == nullptr) {
        return nullptr;
    }
    std::unique_ptr<CZipReader> reader(new CZipReader(std::move(archive)));
    const zip_int64_t count = zip_get_num_entries(reader->Archive->Handle, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name =
            zip_get_name(reader->Archive->Handle, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        // An entry whose name cannot be had is still added, as an empty string: position i in
        // EntryNames must stay index i in the archive, the number ReadMember takes.
        reader->EntryNames.emplace_back(name != nullptr ? name : "");
    }
    return reader;
}

// Streams one member to sink in blocks of up to 64 KiB. Data reaches sink before the member is
// known to be good, so unless the result is Read, the caller must drop what it received. TooLarge,
// and a stop by sink, leave reason as it was.
CZipReader::ERead CZipReader::ReadMember(
    std::size_t index, std::uint64_t limit,
    const std::function<bool(const std::uint8_t*, std::size_t)>& sink, std::string& reason) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Encrypted members are refused by name here; if the entry cannot be examined, the open below
    // fails and gives the reason.
    if (zip_stat_index(Archive->Handle, index, 0, &stat) == 0 &&
        (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
        reason = "encrypted";
        return ERead::Failed;
    }
    zip_file_t* file = zip_fopen_index(Archive->Handle, index, 0);
    if (file == nullptr) {
        reason = zip_strerror(Archive->Handle);
        return ERead::Failed;
    }
    // The sizes in the archive's headers are not trusted: the bytes are counted as they come.
    std::array<std::uint8_t, 64 * 1024> block;
    std::uint64_t total = 0;
    ERead result = ERead::Read;
    for (;;) {
        // Asks for at most one byte past the limit, enough to notice an excess. With limit 100 the
        // first read wants 101 bytes: getting 101 means too large, while getting 100 leads to a
        // read of 1 that returns 0 and ends well.
        const std::uint64_t wanted = std::min<std::uint64_t>(block.size(), limit + 1 - total);
        const zip_int64_t got = zip_fread(file, block.data(), wanted);
        if (got < 0) {
            reason = zip_file_strerror(file);
            result = ERead::Failed;
            break;
        }
        // Reading on to the end also lets libzip compare the checksum, which it reports as a
        // failed read.
        if (got == 0) {
            break;
        }
        total += static_cast<std::uint64_t>(got);
        // Tested before sink is called, so sink never receives more than limit bytes in all.
        if (total > limit) {
            result = ERead::TooLarge;
            break;
        }
        if (!sink(block.data(), static_cast<std::size_t>(got))) {
            result = ERead::Failed;
            break;
        }
    }
    zip_fclose(file);
    return result;
}

// Collects a member in memory, for short texts. The sink here always accepts, so a failure has its
// reason from ReadMember, and only the size needs one of its own.
std::optional<std::string> CZipReader::ReadText(std::size_t index, std::uint64_t limit,
                                                std::string& reason) {
    std::string text;
    const ERead read = ReadMember(
        index, limit,
        [&text](const std::uint8_t* data, std::size_t size) {
            text.append(reinterpret_cast<const char*>(data), size);
            return true;
        },
        reason);
    if (read == ERead::TooLarge) {
        reason = "larger than " + std::to_string(limit) + " bytes";
    }
    if (read != ERead::Read) {
        return std::nullopt;
    }
    return text;
}

// Discarding drops additions that were not committed and leaves the file on disk as it was.
struct CZipWriter::CArchive {
    zip_t* Handle = nullptr;
    ~CArchive() {
        if (Handle != nullptr) {
            zip_discard(Handle);
        }
    }
};

CZipWriter::CZipWriter(std::unique_ptr<CArchive> archive) : Archive(std::move(archive)) {}
CZipWriter::~CZipWriter() = default;

std::unique_ptr<CZipWriter> CZipWriter::Create(const std::string& path, std::string& reason) {
    auto archive = std::make_unique<CArchive>();
    // ZIP_EXCL makes an existing file an error, so a bundle is not overwritten.
    archive->Handle = OpenArchive(path, ZIP_CREATE | ZIP_EXCL, reason);
    if (archive->Handle == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<CZipWriter>(new CZipWriter(std::move(archive)));
}

std::unique_ptr<CZipWriter> CZipWriter::Change(const std::string& path, std::string& reason) {
    auto archive = std::make_unique<CArchive>();
    // Without ZIP_CREATE, a missing file is an error here.
    archive->Handle = OpenArchive(path, ZIP_CHECKCONS, reason);
    if (archive->Handle == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<CZipWriter>(new CZipWriter(std::move(archive)));
}

// Sets compression and time on the entry just added. It also takes the negative index of a failed
// add, so the callers need only one error path; that test comes first, before the index is cast to
// unsigned.
bool CZipWriter::Stamp(std::int64_t index, const std::string& name, bool compress, std::time_t time,
                       std::string& reason) {
    if (index < 0 ||
        zip_set_file_compression(Archive->Handle, static_cast<zip_uint64_t>(index),
                                 compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, compress ? 9 : 0) != 0 ||
        zip_file_set_mtime(Archive->Handle, static_cast<zip_uint64_t>(index), time, 0) != 0) {
        reason = name + ": " + zip_strerror(Archive->Handle);
        return false;
    }
    return true;
}

bool CZipWriter::AddFile(const std::string& name, const std::string& path, bool compress,
                         std::time_t time, std::string& reason) {
    // Start 0, length 0: the whole file.
    zip_source_t* source = zip_source_file(Archive->Handle, path.c_str(), 0, 0);
    if (source == nullptr) {
        reason = path + ": " + zip_strerror(Archive->Handle);
        return false;
    }
    // ZIP_FL_OVERWRITE replaces an entry of the same name instead of failing on it.
    const zip_int64_t index =
        zip_file_add(Archive->Handle, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // The archive takes over the source only when the add succeeds; after a failure it is
        // still ours to free.
        zip_source_free(source);
    }
    return Stamp(index, name, compress, time, reason);
}

bool CZipWriter::AddText(const std::string& name, const std::string& text, std::time_t time,
                         std::string& reason) {
    // The final 0 in zip_source_buffer means libzip neither copies nor frees the bytes, so Texts
    // keeps them until Commit. Each string has its own allocation because a growing vector moves
    // its elements, and moving a short string would move its characters.
    Texts.push_back(std::make_unique<std::string>(text));
    const std::string& kept = *Texts.back();
    zip_source_t* source = zip_source_buffer(Archive->Handle, kept.data(), kept.size(), 0);
    if (source == nullptr) {
        reason = name + ": " + zip_strerror(Archive->Handle);
        return false;
    }
    const zip_int64_t index =
        zip_file_add(Archive->Handle, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
    }
    return Stamp(index, name, true, time, reason);
}

bool CZipWriter::Commit(std::string& reason) {
    if (zip_close(Archive->Handle) != 0) {
        reason = zip_strerror(Archive->Handle);
        return false;  // the handle stays open: the destructor discards it
    }
    // A successful zip_close has freed the handle; clearing it stops the destructor from
    // discarding it a second time.
    Archive->Handle = nullptr;
    return true;
}
