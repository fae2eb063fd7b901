#pragma once

#include <QString>

// A name from outside (a friend's file name) as it is shown and as it is written to disk, so that
// nothing in it can reorder, hide or break the text: "invoice" U+202E "gnp.exe" must not read as
// "invoiceexe.png".
// - bidirectional marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F, U+202A–U+202E,
//   U+2066–U+2069), the deprecated shaping and digit controls U+206A–U+206F and the interlinear
//   annotation marks U+FFF9–U+FFFB go;
// - tabs and line or paragraph breaks become a space, so the words around them stay apart;
// - every other C0 or C1 control and DEL goes;
// - an unpaired surrogate becomes U+FFFD.
// Joiners, variation selectors and tag characters stay: emoji sequences and several scripts need
// them, and none of them moves text. The result may be empty; the caller shows its own default then.
[[nodiscard]] QString shownName(const QString& name);
