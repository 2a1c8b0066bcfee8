/*
 * Decomposes a text into code points, sorts each run of combining marks by class and lets ICU
 * finish the normalisation. NormalizeLinearly and LongestNonStarterRun start from the same
 * decomposition, so the run measured by one is the run sorted by the other.
 */
#include "server/text/canonical_order.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace jokeserver {
namespace {

struct CodePoint {
    UChar32 c;
    uint8_t combiningClass;
};

// Every character as the form decomposes it: its own mapping written out, so
// what ICU decomposes again maps to itself.
std::vector<CodePoint> Decomposed(const icu::Normalizer2& form, const icu::UnicodeString& text) {
    std::vector<CodePoint> decomposed;
    decomposed.reserve(static_cast<size_t>(text.length()));
    icu::UnicodeString mapping;
    auto append = [&](UChar32 c) { decomposed.push_back({c, u_getCombiningClass(c)}); };
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        // Characters beyond U+FFFF take two UTF-16 units, so the step is 1 or 2.
        i += U16_LENGTH(c);
        if (!form.getDecomposition(c, mapping)) {
            append(c);
            continue;
        }
        for (int32_t j = 0; j < mapping.length();) {
            UChar32 part = mapping.char32At(j);
            j += U16_LENGTH(part);
            append(part);
        }
    }
    return decomposed;
}

// Stable sort by combining class, as the canonical ordering algorithm asks:
// insertion for a few marks, counting over the 256 classes for more.
void SortByClass(CodePoint* run, size_t length) {
    constexpr size_t kInsertionMost = 32;
    if (length <= kInsertionMost) {
        for (size_t i = 1; i < length; ++i) {
            CodePoint mark = run[i];
            size_t j = i;
            // Strictly greater, so marks of equal class keep their order, which carries meaning.
            for (; j > 0 && run[j - 1].combiningClass > mark.combiningClass; --j)
                run[j] = run[j - 1];
            run[j] = mark;
        }
        return;
    }
    // One entry more than there are classes: counts go in one place higher, so that the sums give
    // each class its first position. For classes 230, 220, 230, start[220] is 0 and start[230] is
    // 1; the marks land at 1, 0 and 2.
    std::array<size_t, 257> start{};
    for (size_t i = 0; i < length; ++i) ++start[run[i].combiningClass + 1u];
    for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    std::vector<CodePoint> sorted(length);
    for (size_t i = 0; i < length; ++i) sorted[start[run[i].combiningClass]++] = run[i];
    std::copy(sorted.begin(), sorted.end(), run);
}

}  // namespace

icu::UnicodeString NormalizeLinearly(const icu::Normalizer2& form, const icu::UnicodeString& text,
                                     UErrorCode& status) {
    std::vector<CodePoint> decomposed = Decomposed(form, text);
    icu::UnicodeString ordered;
    for (size_t i = 0; i < decomposed.size();) {
        size_t end = i + 1;
        // A character of class 0 is never moved, and marks don't cross it.
        if (decomposed[i].combiningClass != 0) {
            while (end < decomposed.size() && decomposed[end].combiningClass != 0) ++end;
            SortByClass(&decomposed[i], end - i);
        }
        for (; i < end; ++i) ordered.append(decomposed[i].c);
    }
    return form.normalize(ordered, status);
}

size_t LongestNonStarterRun(const icu::Normalizer2& form, const icu::UnicodeString& text) {
    size_t longest = 0;
    size_t run = 0;
    for (const CodePoint& c : Decomposed(form, text)) {
        // Classes 0, 230, 220, 0, 230 give runs 0, 1, 2, 0, 1, so the longest is 2.
        run = c.combiningClass == 0 ? 0 : run + 1;
        if (run > longest) longest = run;
    }
    return longest;
}

}  // namespace jokeserver
