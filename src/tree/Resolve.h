// Multifurcations of a whole input, resolved once into binary trees.
//
// Every phase of a run reads the same text; resolving each multifurcation at
// random in every phase would give each phase other binary trees and the
// costs of the phases would not agree.  The driver therefore resolves the
// input text once and hands the binary text to every phase.
//
// The text is edited only where a node has three or more children: their
// texts (names, lengths, comments and blanks unchanged) are joined in pairs
// by added parentheses, with the same draws and the same child order as the
// tree reader's random resolution.  Everything outside the trees' parentheses
// (markers, NEXUS commands, family names) is copied unchanged, and so is every
// tree without a multifurcation, so lines and, up to the first multifurcation
// of a line, columns of the text stay those of the input.
#pragma once

#include <string>

// The resolved text, or the text itself when it holds no multifurcation or
// would not be read as trees anyway (unbalanced parentheses, an empty child):
// the reader then reports the fault at its place in the input.
//
// One counted warning per extra child, "multifurcation detected at line L
// column C" (the comma before it), except for three children at the top of a
// tree marked unrooted ("[&U]", or any tree without "[&R]" when
// unrootedByDefault): that is how an unrooted tree is written.
std::string resolveMultifurcations(const std::string& text, bool unrootedByDefault = false);
