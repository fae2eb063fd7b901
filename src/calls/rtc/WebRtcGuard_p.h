#pragma once

// Included first by every file that includes WebRTC headers.
//
// The engine's archive was built without NDEBUG, and its headers change class layouts on it: a file
// compiled with NDEBUG disagrees with the archive about the size of its objects, and the process
// aborts in malloc when the factory is created. The build removes NDEBUG for these targets; this
// keeps a new target from forgetting it.
#ifdef NDEBUG
#error "Files that include WebRTC headers must be compiled with -UNDEBUG"
#endif

// Qt's `emit`, `signals` and `slots` macros break WebRTC's sigslot.h.
#ifndef QT_NO_KEYWORDS
#error "Files that include WebRTC headers must be compiled with QT_NO_KEYWORDS"
#endif
