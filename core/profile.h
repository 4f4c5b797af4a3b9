// The settings file as the core sees it: sections and keys of an INI-style
// profile.  The settings store implements it; the core and the image
// operations read and write their options through it without knowing where
// the file lives.
#pragma once

#include <string>
#include <vector>

namespace lmx {

class Profile {
 public:
  virtual ~Profile() = default;
  // Text of `key` in `section`, or `fallback` when absent.
  virtual std::string getString(const std::string& section, const std::string& key,
                                const std::string& fallback) const = 0;
  // Decimal integer of `key` (C locale), or `fallback` when absent or not a number.
  virtual int getInt(const std::string& section, const std::string& key, int fallback) const = 0;
  virtual bool setString(const std::string& section, const std::string& key, const std::string& value) = 0;
  virtual bool setInt(const std::string& section, const std::string& key, int value) = 0;
  // Removes a key, or a whole section when `key` is empty.
  virtual bool remove(const std::string& section, const std::string& key) = 0;
  // Names of all sections, in file order.
  virtual std::vector<std::string> sectionNames() const = 0;
};

}  // namespace lmx
