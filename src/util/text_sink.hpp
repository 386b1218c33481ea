#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace quernix::util {

// Where a text goes piece by piece. Code that produces a text is written once against a
// sink and run with a CountingSink to learn its length, or with a writing sink to give its
// bytes, so that the length counted is the length written.
template <class Sink>
concept TextSink = requires(Sink& sink, std::string_view text, char c) {
  sink.put(text);
  sink.put(c);
};

// Adds up the sizes of what it is given, writing nothing.
class CountingSink {
 public:
  void put(std::string_view text) { bytes_ += text.size(); }
  void put(char) { ++bytes_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

// Writes at a position where the caller has made room for everything it is given.
class BufferSink {
 public:
  explicit BufferSink(char* at) : at_(at) {}
  void put(std::string_view text) { at_ = std::copy(text.begin(), text.end(), at_); }
  void put(char c) { *at_++ = c; }
  // The position after the last byte written.
  char* end() const { return at_; }

 private:
  char* at_;
};

// Appends to a string.
class StringSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void put(std::string_view text) { out_ += text; }
  void put(char c) { out_ += c; }

 private:
  std::string& out_;
};

// Appends what `produce` gives a sink, counted first so that the string grows once.
template <class Produce>
requires std::invocable<const Produce&, CountingSink&> &&
    std::invocable<const Produce&, BufferSink&>
void append_counted(std::string& out, const Produce& produce) {
  CountingSink count;
  produce(count);
  const std::size_t start = out.size();
  out.resize(start + count.bytes());
  BufferSink write(out.data() + start);
  produce(write);
}

}  // namespace quernix::util
