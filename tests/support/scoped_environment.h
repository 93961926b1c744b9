/*
 * Remembers whether the variable existed as well as its text, so that one set to an empty string
 * is not restored as unset.
 */
#pragma once

#include <cstdlib>
#include <string>

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment final {
  public:
    ScopedEnvironment(const char* variable, const char* value) : name(variable) {
        const char* old = std::getenv(name);
        had_value = old != nullptr;
        // Copied, because the setenv below may invalidate what getenv returned.
        old_value = had_value ? old : "";
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (had_value) {
            ::setenv(name, old_value.c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    // Only the pointer is kept: the caller's string must outlive this object.
    const char* name;
    bool had_value = false;
    std::string old_value;
};
