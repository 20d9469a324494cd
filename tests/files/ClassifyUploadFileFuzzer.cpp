// Any file may be dropped on the files list: classification must never read beyond its
// buffers and must give the same answer from a file as from the same bytes in memory.
#include "MemoryFile.h"
#include "files/UploadFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static zlk::fuzz::MemoryFile file;
    const std::string& path = file.Hold(data, size);
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    for (unsigned kinds = 0; kinds <= zlk::kTryAnyUploadKind; ++kinds) {
        zlk::UploadFileInfo fromFile;
        zlk::UploadFileInfo fromBytes;
        bool a = zlk::ClassifyUploadFile(path, kinds, &fromFile);
        bool b = zlk::ClassifyUploadBytes(bytes, kinds, &fromBytes);
        if (a != b || fromFile.kind != fromBytes.kind ||
            fromFile.versionText != fromBytes.versionText ||
            fromFile.packedVersion != fromBytes.packedVersion ||
            fromFile.productName != fromBytes.productName) {
            std::abort();
        }
        if (a != (fromFile.kind != zlk::UploadFileKind::None) ||
            (fromFile.kind == zlk::UploadFileKind::LegibleConfig &&
             fromFile.versionText.size() > zlk::kVersionLineLimit) ||
            (fromFile.kind == zlk::UploadFileKind::Firmware && fromFile.productName.empty())) {
            std::abort();
        }
    }
    return 0;
}
