// Fatal blocks: the console layout and the R error message come from the
// same lines.
#include "harness.h"

#include <string>

#include "engine/core/fatal_block.h"

// Each case checks that the console text and the error message are built from the same lines.
// internal adds the contact line, and raise or raiseInternal must fail with the message behind a
// FATAL: prefix.
NATIVE_TEST(fatal_block_layouts_and_messages) {
  struct Case {
    FatalBlock block;
    bool internal;
    const char *printed;
    const char *message;
  };
  // Console lines each get the prefix and end with the exit line. The message joins lines with
  // line breaks and drops trailing spaces and breaks, as in cases 1 and 4. Verbatim text loses its
  // leading break and indent only in the message. A block with no lines falls back to a default
  // message. A narrow margin shortens the prefix gap everywhere except the exit line.
  const Case cases[] = {
      // A trailing line break stays a blank console line and leaves the message.
      {FatalBlock().line("Parameter verification failed.").line("Distance metric is invalid:  %10d \n", 2), false,
       "\nTARNIX:  *** ERROR *** \nTARNIX:  Parameter verification failed.\nTARNIX:  Distance metric is invalid:  "
       "         2 \n\nTARNIX:  The application will now exit.\n",
       "Parameter verification failed.\nDistance metric is invalid:           2"},
      // A line break inside a line starts a further block line.
      {FatalBlock().line("Interaction terms are not unique.\nOnly %d of %d are unique.", 2, 3), true,
       "\nTARNIX:  *** ERROR *** \nTARNIX:  Interaction terms are not unique.\nTARNIX:  Only 2 of 3 are unique."
       "\nTARNIX:  Please Contact Technical Support.\nTARNIX:  The application will now exit.\n",
       "Interaction terms are not unique.\nOnly 2 of 3 are unique."},
      // Text laid out by its caller keeps its own line breaks.
      {FatalBlock().line("Numerical Recipes Run-Time Error:").verbatim("%s", "\n  Allocation Failure in gblock()."),
       true,
       "\nTARNIX:  *** ERROR *** \nTARNIX:  Numerical Recipes Run-Time Error:\nTARNIX:  \n  Allocation Failure in "
       "gblock().\nTARNIX:  Please Contact Technical Support.\nTARNIX:  The application will now exit.\n",
       "Numerical Recipes Run-Time Error:\nAllocation Failure in gblock()."},
      {FatalBlock(FatalBlock::Margin::Narrow).line("Unknown event type encountered in PRED mode. "), true,
       "\nTARNIX: *** ERROR *** \nTARNIX: Unknown event type encountered in PRED mode. "
       "\nTARNIX: Please Contact Technical Support.\nTARNIX:  The application will now exit.\n",
       "Unknown event type encountered in PRED mode."},
      {FatalBlock(), false, "\nTARNIX:  *** ERROR *** \nTARNIX:  The application will now exit.\n",
       "TARNIX run failed"},
  };
  for (const Case &c : cases) {
    CHECK_EQ(c.block.printed(c.internal), std::string(c.printed));
    CHECK_EQ(c.block.message(), std::string(c.message));
    CHECK_FATAL(c.internal ? c.block.raiseInternal() : c.block.raise(), std::string("FATAL:") + c.message);
  }
  // fatalParameter adds a leading verification line and trims the trailing spaces and break.
  CHECK_FATAL(fatalParameter("Random seed must be less than zero.  \n"),
              "FATAL:Parameter verification failed.\nRandom seed must be less than zero.");
  CHECK_FATAL(fatalInternal("forkNode() failed."), "FATAL:forkNode() failed.");
  CHECK_FATAL(fatalError("Missingness verification failed."), "FATAL:Missingness verification failed.");
}
