#pragma once

// Splitting of a file's bytes into lines, with the text-mode conventions applied in place.
// Internal to the section file store; ConfigText::Load is the user.

#include "sectionfile/SectionSyntax.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zlk::sectionfile_detail {

inline constexpr std::size_t kNoAssign = std::string_view::npos;

// Whether the scanner can find the first occurrence of `assignToken` itself: a single byte that
// is not one the scanner rewrites or stops at.
inline int ScannableAssignByte(std::string_view assignToken) {
    if (assignToken.size() != 1) {
        return -1;
    }
    const char c = assignToken[0];
    return c == '\n' || c == '\r' || c == '\0' || c == '\x1A' ? -1 : static_cast<unsigned char>(c);
}

// Walks a text while it arrives: the text ends at the first 0x1A or NUL byte, a CR right before
// an LF is dropped, and the bytes after the last LF are no line. For each line it calls
// onLine(std::string_view line, std::size_t assign), `assign` being the position in the line of
// the first `assignByte` (kNoAssign when it does not occur, or when assignByte is -1).
//
// A dropped CR is not moved out: the LF is written over it and the line ends there, leaving the
// old LF byte between lines. The buffer must stay in place while lines refer to it.
class LineScanner {
public:
    LineScanner(char* text, int assignByte) : text_(text), assignByte_(assignByte) {}

    // Scans the text up to `available` bytes, as far as whole blocks reach; with `final`, to the
    // end. Returns false once the text has ended (a 0x1A or NUL byte, or `final`) or a line was
    // too long (LongLine then says which).
    template <typename OnLine> bool Scan(std::size_t available, bool final, OnLine&& onLine);

    // The 1-based number of the first line longer than kMaxLineLength, or 0.
    [[nodiscard]] std::size_t LongLine() const { return longLine_; }

private:
    static constexpr std::size_t kBlock = 64;

    // One bit per byte of a block: line feeds, assign bytes, and the bytes that end the text.
    struct Masks {
        std::uint64_t lineFeeds;
        std::uint64_t assigns;
        std::uint64_t ends;
    };
    [[nodiscard]] Masks MasksOf(const char* block) const;

    // Where the scan stands; kept in locals while a part is scanned, so that the stores into
    // the text (which may alias anything) do not force it through memory.
    struct State {
        std::size_t lineStart = 0;
        std::size_t lineAssign = kNoAssign;
        std::size_t lineCount = 0;
    };
    template <typename OnLine>
    bool ScanBlock(const Masks& masks, std::size_t base, State& state, OnLine& onLine);

    char* text_;
    int assignByte_;
    std::size_t scanned_ = 0; // bytes looked at so far, a multiple of kBlock until the end
    State state_;
    std::size_t longLine_ = 0;
};

#if defined(__SSE2__)

[[gnu::always_inline]] inline LineScanner::Masks LineScanner::MasksOf(const char* block) const {
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const __m128i assign = _mm_set1_epi8(static_cast<char>(assignByte_ < 0 ? '\n' : assignByte_));
    const __m128i ctrlZ = _mm_set1_epi8('\x1A');
    const __m128i zero = _mm_setzero_si128();
    const auto load = [block](std::ptrdiff_t part) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + part * 16));
    };
    const __m128i b0 = load(0);
    const __m128i b1 = load(1);
    const __m128i b2 = load(2);
    const __m128i b3 = load(3);
    const auto maskOf = [&](auto&& test) {
        const auto bits = [](__m128i same) {
            return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(same)));
        };
        return bits(test(b0)) | (bits(test(b1)) << 16U) | (bits(test(b2)) << 32U) |
               (bits(test(b3)) << 48U);
    };
    Masks masks{};
    masks.lineFeeds = maskOf([&](__m128i b) { return _mm_cmpeq_epi8(b, lineFeed); });
    masks.assigns =
        assignByte_ < 0 ? 0 : maskOf([&](__m128i b) { return _mm_cmpeq_epi8(b, assign); });
    masks.ends = maskOf(
        [&](__m128i b) { return _mm_or_si128(_mm_cmpeq_epi8(b, zero), _mm_cmpeq_epi8(b, ctrlZ)); });
    return masks;
}

#else

inline LineScanner::Masks LineScanner::MasksOf(const char* block) const {
    Masks masks{};
    for (std::size_t i = 0; i < kBlock; ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const char c = block[i];
        masks.lineFeeds |= c == '\n' ? bit : 0;
        masks.assigns |= assignByte_ >= 0 && c == static_cast<char>(assignByte_) ? bit : 0;
        masks.ends |= c == '\0' || c == '\x1A' ? bit : 0;
    }
    return masks;
}

#endif

template <typename OnLine>
[[gnu::always_inline]] inline bool LineScanner::ScanBlock(const Masks& masks, std::size_t base,
                                                          State& state, OnLine& onLine) {
    std::uint64_t lf = masks.lineFeeds;
    std::uint64_t eq = masks.assigns;
    if (masks.ends != 0) {
        const std::uint64_t before = (std::uint64_t{1} << __builtin_ctzll(masks.ends)) - 1;
        lf &= before;
        eq &= before;
    }
    while (lf != 0) {
        const auto bit = static_cast<unsigned>(__builtin_ctzll(lf));
        const std::uint64_t upToBit = (std::uint64_t{2} << bit) - 1; // all ones for bit 63
        if (state.lineAssign == kNoAssign && (eq & upToBit) != 0) {
            state.lineAssign = base + static_cast<std::size_t>(__builtin_ctzll(eq & upToBit));
        }
        eq &= ~upToBit;
        lf &= lf - 1;

        // A dropped CR is not moved out: the LF is written over it and the line ends there,
        // leaving the old LF byte between lines.
        const std::size_t lineFeed = base + bit;
        const bool carriageReturn = lineFeed > state.lineStart && text_[lineFeed - 1] == '\r';
        const std::size_t last = lineFeed - (carriageReturn ? 1 : 0);
        text_[last] = '\n';
        const std::size_t length = last - state.lineStart + 1;
        ++state.lineCount;
        if (length > kMaxLineLength) {
            longLine_ = state.lineCount;
            return false;
        }
        const std::size_t assign =
            state.lineAssign == kNoAssign ? kNoAssign : state.lineAssign - state.lineStart;
        onLine(std::string_view(text_ + state.lineStart, length), assign);
        state.lineStart = lineFeed + 1;
        state.lineAssign = kNoAssign;
    }
    if (state.lineAssign == kNoAssign && eq != 0) {
        state.lineAssign = base + static_cast<std::size_t>(__builtin_ctzll(eq));
    }
    return masks.ends == 0;
}

template <typename OnLine>
bool LineScanner::Scan(std::size_t available, bool final, OnLine&& onLine) {
    State state = state_;
    std::size_t base = scanned_;
    bool more = true;
    for (; more && base + kBlock <= available; base += kBlock) {
        more = ScanBlock(MasksOf(text_ + base), base, state, onLine);
    }
    if (more && final) {
        // The last partial block, copied into a zeroed one whose padding reads as the NUL
        // that ends the text.
        alignas(16) char tail[kBlock] = {};
        std::memcpy(tail, text_ + base, available - base);
        ScanBlock(MasksOf(tail), base, state, onLine);
        more = false;
    }
    state_ = state;
    scanned_ = base;
    return more && longLine_ == 0;
}

} // namespace zlk::sectionfile_detail
