// NEXUS tree files (MrBayes, BEAST, PAUP*, this program's own NEXUS output),
// turned into the Newick text every reader takes.
//
// Of a NEXUS text only the trees blocks count: each "tree NAME = ...;"
// becomes one line "COMMENTS NAME: (tree);", the comments in front of the tree
// (a rooting marker "[&R]" or "[&U]" among them) kept in front, the tree name
// becoming the tree's family name, and every leaf label found in the block's
// "translate" table replaced by what it stands for.  Other blocks, commands
// and comments between the commands are dropped.  Each tree starts on the line
// it starts on in the file, so that a reading error names the file's line.
#pragma once

#include <string>

// Whether the text is a NEXUS file: "#NEXUS" (any case) after optional blanks.
bool isNexus(const std::string& text);

// The trees of the NEXUS text as Newick lines; ends the process on a trees
// block it cannot read (a tree without "=" or ";", a translate table without
// ";").
std::string nexusToNewick(const std::string& text);
