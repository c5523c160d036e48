#include "text/find_byte.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zf::text {
namespace {

// Every length up to a few steps of sixteen and every position of the byte (or none, or several)
// give what memchr gives.
TEST(FindByteTest, AgreesWithMemchrAtEveryLengthAndPosition) {
  for (std::size_t size = 0; size <= 50; ++size) {
    for (std::size_t at = 0; at <= size; ++at) {  // at == size: the byte is absent
      std::string text(size, 'x');
      if (at < size) text[at] = '\n';
      if (at + 5 < size) text[at + 5] = '\n';  // a later one must not win
      const char* expected = static_cast<const char*>(std::memchr(text.data(), '\n', size));
      EXPECT_EQ(FindByte(text.data(), size, '\n'), expected) << "size " << size << " at " << at;
    }
  }
}

TEST(FindByteTest, BytesAboveSevenBitsAreFound) {
  const std::string text = "abcdefghijklmnopqrs\xFFtuv";
  EXPECT_EQ(FindByte(text.data(), text.size(), '\xFF'), text.data() + 19);
  EXPECT_EQ(FindByte(text.data(), 19, '\xFF'), nullptr);  // not looked at beyond the size
}

}  // namespace
}  // namespace zf::text
