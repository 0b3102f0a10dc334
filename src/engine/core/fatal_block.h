// The block a fatal condition prints, and the R error it ends the call with,
// made from the same lines, formatted once.
//
// On the console a block reads
//   "\nTARNIX:  *** ERROR *** "
//   "\nTARNIX:  " line                     for each line
//   "\nTARNIX:  Please Contact Technical Support."   internal faults only
//   "\nTARNIX:  The application will now exit.\n"
// and the R error's message holds the lines, trimmed, one per line.  A line
// break inside a line's text starts a further line of the block; one that
// ends the text is printed as it stands (a blank console line).
//
// Engine code raises a block instead of calling R: raising throws
// TarnixFatal, and the entry guard turns it into the R error once every
// C++ frame of the call is gone.  Inside a parallel region the block is
// queued for the main thread like any other console text.
#ifndef BRISVANE_CORE_FATAL_BLOCK_H
#define BRISVANE_CORE_FATAL_BLOCK_H

#include <exception>
#include <string>
#include <utility>
#include <vector>

#ifdef __GNUC__
#define BRISVANE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define BRISVANE_PRINTF(f, a)
#endif

// The lines of a fatal block, one per line: the message of the R error.
struct TarnixFatal : public std::exception {
  std::string text;
  explicit TarnixFatal(std::string t) : text(std::move(t)) {}
  const char *what() const noexcept override { return text.c_str(); }
};

// An argument or request the caller can correct: the block's first line is
// "Parameter verification failed.", then the formatted text.
[[noreturn]] void fatalParameter(const char *format, ...) BRISVANE_PRINTF(1, 2);
// A state the engine should never reach: the formatted text, then the
// line asking the user to contact support.
[[noreturn]] void fatalInternal(const char *format, ...) BRISVANE_PRINTF(1, 2);
// Any other refusal: the formatted text alone.
[[noreturn]] void fatalError(const char *format, ...) BRISVANE_PRINTF(1, 2);

// Blocks of several computed lines, or in the narrow layout some data
// checks use ("TARNIX: " with one blank).
class FatalBlock {
 public:
  enum class Margin { Wide, Narrow };
  explicit FatalBlock(Margin margin = Margin::Wide) : margin_(margin) {}
  FatalBlock &line(const char *format, ...) BRISVANE_PRINTF(2, 3);
  // A line whose own line breaks are printed as they stand, with no margin
  // after them (text laid out by its caller).
  FatalBlock &verbatim(const char *format, ...) BRISVANE_PRINTF(2, 3);
  // Prints the block and ends the call.
  [[noreturn]] void raise() const { finish(false); }
  // The same, closing with the line asking the user to contact support.
  [[noreturn]] void raiseInternal() const { finish(true); }

  // The console text of the block, and the message of its R error.
  std::string printed(bool internal) const;
  std::string message() const;

 private:
  [[noreturn]] void finish(bool internal) const;
  struct Line {
    std::string text;
    bool verbatim;
  };
  Margin margin_;
  std::vector<Line> lines_;
};

#endif
