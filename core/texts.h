// Text N: every user-visible text is addressed by number.  The built-in
// (English) table answers unless a language file supplies a translation.
#pragma once

namespace lmx {

// Built-in texts that language files do not number.
constexpr int kTextDpi = 59001;
constexpr int kTextMs = 59002;

// The text with identifier `id`, or "" when none exists.
const char* Text(int id);

// Installs the translated-text lookup of the current language; it returns
// null for texts it does not translate.  Null restores the built-in texts.
using TextLookupFn = const char* (*)(int id);
void SetTextLookup(TextLookupFn fn);

// Registers built-in texts of a subsystem (called at start-up, before any
// lookup from another thread).  `ids` and `texts` have `count` entries and
// must stay valid.
void AddBuiltinTexts(const int* ids, const char* const* texts, int count);

// Text of a load or save error code.
const char* ErrorText(int code);

}  // namespace lmx
