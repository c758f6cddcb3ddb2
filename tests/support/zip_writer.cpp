/*
 * Builds a zip archive through libzip, adding the entries in list order and giving each one Unix
 * type and permission bits. The archive is written to disk by zip_close, and a failure after
 * opening discards it and throws.
 */
#include "support/zip_writer.h"

#include <stdexcept>

#include <sys/stat.h>
#include <zip.h>

namespace vantrel::test {

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("zip_open failed");
    for (const auto& entry : entries) {
        zip_int64_t index = -1;
        zip_uint32_t mode = 0;
        if (entry.kind == ZipEntry::Kind::Folder) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
            mode = S_IFDIR | 0755;
        } else {
            // The source only points at the entry's bytes, which libzip reads in zip_close, so
            // `entries` must stay unchanged until then.
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            // libzip takes over the source only when the add succeeds.
            if (index < 0)
                zip_source_free(source);
            mode = entry.kind == ZipEntry::Kind::Link ? (S_IFLNK | 0777) : (S_IFREG | 0644);
        }
        // The Unix mode sits in the upper 16 bits of the attributes: 0x81A4 (a regular file, 0644)
        // becomes 0x81A40000.
        if (index < 0
            || zip_file_set_external_attributes(
                   archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX, mode << 16)
                != 0) {
            zip_discard(archive);
            throw std::runtime_error("zip entry failed: " + entry.name);
        }
    }
    // A failed close leaves the archive open, so it still has to be discarded.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("zip_close failed");
    }
}

} // namespace vantrel::test
