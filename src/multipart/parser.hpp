#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "multipart/part_head.hpp"

namespace quernix::multipart {

struct Limits {
  std::size_t header_bytes = 16 * 1024;  // one part's header block, line ends included
};

enum class EventKind {
  need_more,   // the input fed so far is used up: feed more, or finish
  part_begin,  // a part's headers are complete: see part()
  part_data,   // bytes of the current part's content
  part_end,    // the current part is complete
  body_end,    // the closing boundary was read; anything fed later is epilogue and ignored
  error,       // the body is malformed: see error(); every later call gives error again
};

struct Event {
  EventKind kind = EventKind::need_more;
  // For part_data: the bytes, valid until the next call of next() or feed().
  std::span<const char> data;
};

// A streaming multipart/form-data parser (RFC 7578, RFC 2046) without I/O of its own.
//
// The body is fed in pieces of any size; after each feed(), next() is called until it gives
// need_more (or body_end or error), and then the next piece may be fed. finish() marks the end
// of the body. Content reaches the caller as spans into the fed input; only a possible start
// of the delimiter at the end of a piece (fewer than 75 bytes) and the current part's header
// block are copied. Preamble and epilogue are skipped; a body that ends before its closing
// boundary is malformed.
class Parser {
 public:
  // `boundary` as taken from the "Content-Type"; an invalid one makes the first event an error.
  explicit Parser(std::string_view boundary, Limits limits = {});

  // Hands over the next piece of the body. The previous piece must be used up (need_more).
  void feed(std::span<const char> input);
  // Marks the end of the body.
  void finish() { eof_ = true; }
  // The next event.
  Event next();

  // The head of the current part, from part_begin until the next part_begin.
  const PartHead& part() const { return part_; }
  // What is malformed, after an error event.
  const std::string& error() const { return error_; }

 private:
  enum class State {
    preamble,     // before the first delimiter; content discarded
    delimiter,    // a delimiter was read: "--", padding or CRLF follows
    close_dash,   // read "-" after a delimiter; the second "-" closes the body
    padding,      // blanks after a delimiter, before its CRLF
    padding_cr,   // read the CR ending a delimiter line
    header_line,  // inside a header line
    header_cr,    // read the CR ending a header line
    content,      // inside a part's content
    epilogue,     // after the closing delimiter
    failed,
  };

  // Each step gives an event, or nullopt when it made progress without one.
  std::optional<Event> scan();
  std::optional<Event> delimiter_byte(char c);
  std::optional<Event> header_byte(char c);
  std::optional<Event> end_header_line();
  std::optional<Event> delimiter_found();
  std::optional<Event> content_or_skip(const char* begin, std::size_t size);
  Event end_of_input();
  Event fail(std::string message);
  std::size_t remaining() const { return input_.size() - pos_; }

  std::string delimiter_;  // CRLF "--" boundary
  Limits limits_;
  State state_ = State::preamble;
  std::span<const char> input_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  // A proper prefix of the delimiter seen at the end of the previous input.
  std::string held_;
  // Held bytes that turned out to be content, handed out as one part_data event.
  std::string flushed_;
  std::string line_;
  std::size_t header_bytes_ = 0;
  PartHead part_;
  std::string error_;
};

}  // namespace quernix::multipart
