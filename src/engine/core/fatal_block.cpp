/*
 * Builds fatal error reports and stops the run with them. A FatalBlock collects printf-formatted
 * lines, each marked plain or verbatim. printed() renders them for the console under a TARNIX
 * margin with an error banner and closing lines. message() joins the same lines into compact text.
 * finish() prints the console form through printText and then throws TarnixFatal carrying the
 * compact text. fatalParameter, fatalInternal and fatalError each format one line and raise a
 * block built from it.
 */
#include "engine/core/fatal_block.h"

#include "engine/core/console.h"

#include <cstdarg>
#include <cstdio>

namespace {
std::string formatted(const char *format, va_list args) {
  va_list again;
  va_copy(again, args);
  // A first vsnprintf with a null buffer only measures the length, and it consumes args, so the
  // second call writes from the copy again. The size + 1 bound lets the terminating null land in
  // the string's own terminator slot. A negative size gives empty text.
  int size = std::vsnprintf(nullptr, 0, format, args);
  std::string text(size > 0 ? (size_t)size : 0, '\0');
  if (size > 0) std::vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  return text;
}

// The console form of one line: a margin before it and before every
// further line it holds.
void appendPrinted(std::string &out, const std::string &margin, const std::string &text, bool verbatim) {
  out += margin;
  for (size_t i = 0; i < text.size(); i++) {
    out += text[i];
    // The margin starts with a newline, so each further line inside one text gets the margin
    // without it: the text's own newline already ends the line. A trailing newline gets no margin,
    // and verbatim lines are copied unchanged.
    if (!verbatim && text[i] == '\n' && i + 1 < text.size()) out += margin.substr(1);
  }
}

// The message form: every line trimmed of blanks, blank lines left out.
void appendMessage(std::string &out, const std::string &text) {
  // For example, "  a \n\n b" becomes "a\nb": each line is trimmed of blanks, the empty line is
  // dropped, and lines from every block line are joined by single newlines.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t a = text.find_first_not_of(' ', start);
    if (a != std::string::npos && a < end) {
      // a lies before end and is not a blank, so b is at least a and the length b - a + 1 is never
      // below one.
      size_t b = text.find_last_not_of(' ', end - 1);
      if (!out.empty()) out += '\n';
      out.append(text, a, b - a + 1);
    }
    start = end + 1;
  }
}

}  // namespace

FatalBlock &FatalBlock::line(const char *format, ...) {
  va_list args;
  va_start(args, format);
  lines_.push_back({formatted(format, args), false});
  va_end(args);
  return *this;
}

FatalBlock &FatalBlock::verbatim(const char *format, ...) {
  va_list args;
  va_start(args, format);
  lines_.push_back({formatted(format, args), true});
  va_end(args);
  return *this;
}

std::string FatalBlock::printed(bool internal) const {
  // The wide margin puts one more blank after the colon.
  const std::string margin = margin_ == Margin::Wide ? "\nTARNIX:  " : "\nTARNIX: ";
  std::string out = margin + "*** ERROR *** ";
  for (const Line &l : lines_) appendPrinted(out, margin, l.text, l.verbatim);
  if (internal) out += margin + "Please Contact Technical Support.";
  return out + "\nTARNIX:  The application will now exit.\n";
}

std::string FatalBlock::message() const {
  std::string out;
  for (const Line &l : lines_) appendMessage(out, l.text);
  // An empty result falls back to fixed text, so the thrown exception never carries an empty
  // message.
  return out.empty() ? std::string("TARNIX run failed") : out;
}

void FatalBlock::finish(bool internal) const {
  printText(printed(internal));
  throw TarnixFatal(message());
}

void fatalParameter(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = formatted(format, args);
  va_end(args);
  FatalBlock().line("Parameter verification failed.").line("%s", text.c_str()).raise();
}

void fatalInternal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = formatted(format, args);
  va_end(args);
  FatalBlock().line("%s", text.c_str()).raiseInternal();
}

void fatalError(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = formatted(format, args);
  va_end(args);
  FatalBlock().line("%s", text.c_str()).raise();
}
