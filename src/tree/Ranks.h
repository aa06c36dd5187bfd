// MPI ranks: several processes of one run (started by mpirun), each reading
// the same input and taking the same decisions, splitting every cycle's
// evaluations among them.  Without the MPI build (GTPSEARCH_MPI) there is one
// rank and every call is trivial.
//
// Rank 0 alone writes: the other ranks are quiet, their standard output goes
// to /dev/null and their output files are not made.  An error ends every
// rank with status 1: rank 0 writes its message and ends the job at once;
// another rank writes its own message only if the job still runs a moment
// later (an error of that rank alone), so that an error every rank meets is
// written once.
#pragma once

#include <string>
#include <vector>

namespace ranks {

// True when the program was built with MPI.
bool built();

// Starts MPI when the program was started by mpirun (or when built with MPI
// at all); on the ranks other than 0 quiets the program's outputs.  Call
// first thing in main.
void start(int& argc, char**& argv);
// Ends MPI: a normal end with status 0, else every rank is ended with status
// 1 (after the delay above on ranks other than 0).  Returns the status.
int finish(int status);

int count();
int index();
inline bool first() { return index() == 0; }

// Rank 0's text on every rank.
std::string broadcast(const std::string& text);
// Every rank's bytes, by rank.
std::vector<std::string> allGather(const std::string& mine);
// The largest and the smallest of every rank's value.
int maxOf(int value);
int minOf(int value);

}  // namespace ranks
