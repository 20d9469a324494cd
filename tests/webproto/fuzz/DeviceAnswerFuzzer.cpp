// Device answers in every form, fed in pieces whose sizes come from the input: the readers must
// never fault and must decide the same as when the answer arrives whole.

#include "webproto/AnswerReaders.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The first step is 1 to 37 from the seed, each next one step * 7 % 41 + 1; seed 0 gives pieces of
// 1, 8, 16, 31, 13 bytes.
std::vector<std::string_view> Pieces(std::string_view body, std::uint8_t seed) {
    std::vector<std::string_view> pieces;
    std::size_t step = seed % 37 + 1;
    while (!body.empty()) {
        const std::size_t n = std::min(step, body.size());
        pieces.push_back(body.substr(0, n));
        body.remove_prefix(n);
        step = step * 7 % 41 + 1;
    }
    return pieces;
}

void Check(bool same) {
    if (!same) {
        __builtin_trap();
    }
}

} // namespace

// The first byte seeds the piece sizes and the rest is the answer; an empty input has no seed and
// is skipped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<std::string_view> pieces = Pieces(body, data[0]);

    zlk::SingleResultReader whole;
    whole.Feed(body);
    whole.Finish();
    zlk::SingleResultReader split;
    for (const std::string_view piece : pieces) {
        split.Feed(piece);
    }
    split.Finish();
    Check(whole.State() == split.State() && whole.Result() == split.Result());

    // The stream reader is only fed and finished: it must not fault, and its result is not
    // compared.
    zlk::MessageStreamReader stream;
    for (const std::string_view piece : pieces) {
        stream.Feed(piece);
    }
    stream.Finish();

    zlk::LogoAnswerReader logoWhole;
    logoWhole.Feed(body);
    logoWhole.Finish();
    zlk::LogoAnswerReader logoSplit;
    std::vector<std::string> messages;
    for (const std::string_view piece : pieces) {
        logoSplit.Feed(piece);
        // Messages are taken after every piece, so those released mid-stream are kept for
        // comparison with the whole answer's list.
        for (std::string& message : logoSplit.TakeMessages()) {
            messages.push_back(std::move(message));
        }
    }
    logoSplit.Finish();
    Check(logoWhole.State() == logoSplit.State() && logoWhole.TakeMessages() == messages);

    zlk::BackupAnswerReader backup;
    std::string file;
    for (const std::string_view piece : pieces) {
        std::string_view content;
        backup.Feed(piece, content);
        file.append(content);
    }
    // A backup that completes must yield exactly the answer bytes that follow the marker, however
    // they were split.
    if (backup.Finish() == zlk::AnswerKind::Result &&
        file != body.substr(zlk::kBackupMarker.size())) {
        __builtin_trap();
    }
    return 0;
}
