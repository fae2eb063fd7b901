#pragma once

namespace testing_support {

// Runs the event loop until everything posted to it so far has run, and what that posted in turn,
// `rounds` deep (posted events run in order, so a marker posted last shows that the rest ran).
// Without a new cause (a notify, an advance of virtual time, an answer) what has not happened by then
// cannot happen later: tests prove that something did not happen with this, never with a sleep.
bool runPosted(int rounds = 4);

} // namespace testing_support
