// What a host can see of a library-owned text buffer. Under AddressSanitizer a released
// buffer is poisoned (kept in quarantine), and so is every byte past the end of a live
// one; elsewhere these checks cannot be made and pass.
#pragma once

#include <gtest/gtest.h>

#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VTEST_SEES_RELEASES 1
#else
#define VTEST_SEES_RELEASES 0
#endif

namespace itest {

inline void ExpectReleased(const char* buffer, bool released) {
#if VTEST_SEES_RELEASES
    EXPECT_EQ(__asan_address_is_poisoned(buffer) != 0, released);
#else
    (void)buffer;
    (void)released;
#endif
}

// The buffer holds exactly the text and its NUL, not a byte more.
inline void ExpectExactBuffer(const char* buffer, const std::string& text) {
    ASSERT_NE(buffer, nullptr);
    EXPECT_STREQ(buffer, text.c_str());
#if VTEST_SEES_RELEASES
    EXPECT_EQ(__asan_region_is_poisoned(const_cast<char*>(buffer), text.size() + 1), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(buffer + text.size() + 1)) << "buffer larger than text and NUL";
#endif
}

} // namespace itest
