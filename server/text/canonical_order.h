// Unicode normalisation in time linear in the text. ICU puts the combining
// marks after a character in canonical order by insertion, which costs the
// square of their number: a letter and 32,000 marks in decreasing class took a
// second. Here the marks are ordered with a counting sort first, so ICU finds
// them in order and only composes.
#pragma once

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstddef>

namespace jokeserver {

// Returns form.normalize(text), the same text, at a cost linear in its length.
icu::UnicodeString NormalizeLinearly(const icu::Normalizer2& form, const icu::UnicodeString& text,
                                     UErrorCode& status);

// Returns the most non-starters (combining class above 0) in a row in the
// decomposition the form makes of the text: what the normaliser must order.
size_t LongestNonStarterRun(const icu::Normalizer2& form, const icu::UnicodeString& text);

}  // namespace jokeserver
