// Start-up: the interrupt handler, the evaluation of the command line, the
// early exits (version, unknown options, help) and the run announcements.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/Argument.h"
#include "driver/Driver.h"
#include "gtpspr/Interrupt.h"
#include "tree/Globals.h"
#include "tree/Input.h"
#include "tree/Ranks.h"

namespace {

// Writes a message to the progress stream from the signal handler: write(2) only,
// retried on partial writes and EINTR.
void writeFromHandler(const char* text) {
    // Runs inside a signal handler, which can interrupt code in the middle of a heap or stream
    // operation, so nothing here may allocate memory or use a C++ stream.
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(progressDescriptor(), text, left);
        if (n < 0) {
            // An interrupted write has put out nothing, so the same bytes are tried again with
            // text and left unchanged.
            if (errno == EINTR) continue;
            // Any other error drops the rest of the message; the handler still has to set its flag
            // or end the process.
            return;
        }
        // After a partial write the loop goes on behind the bytes already out: of 42 bytes with 10
        // written, the next call gets the last 32.
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Looks up both forms of an option, so that both count as known; where both
// are given, the short form wins.
const Argument* findOption(const std::string& shortName, const std::string& longName) {
    // Both lookups are made before the choice. If the long form were looked up only when the short
    // one is missing, a command line with both would leave it unmarked, and handleEarlyExits would
    // refuse it as unknown.
    const Argument* shortForm = Argument::find(shortName);
    const Argument* longForm = Argument::find(longName);
    return shortForm != nullptr ? shortForm : longForm;
}

// True when the flag option is given; a flag given with a value is an error.
bool flagGiven(const Argument* flag, const std::string& longName) {
    // Takes the result of a lookup, where null means that the option was not given.
    if (flag == nullptr) return false;
    // The message names the long form even when the user wrote the short one.
    if (!flag->value.empty()) fatalError(longName + " doesn't need a value");
    return true;
}

// True when either form is on the command line (without marking anything).
bool given(const std::string& shortName, const std::string& longName) {
    // Asks the argument map directly instead of Argument::find. It can therefore run before the
    // options are evaluated, and a look here does not hide an argument from the unknown-argument
    // check.
    return Argument::args.count(shortName) != 0 || Argument::args.count(longName) != 0;
}

// Opens a file named on the command line for reading.  A missing file is
// "not found"; a directory, or a file that cannot be opened, says so with the
// system's reason.
std::unique_ptr<std::ifstream> openForReading(const std::string& path, const std::string& what) {
    // The path is examined with stat first, because a stream can open a directory without an error
    // and then fail only at the first read.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // ENOTDIR arises when a part of the path before its end is a plain file, as in
        // trees.nwk/x. stat follows symbolic links, so a link to a missing file also counts as not
        // found.
        if (errno == ENOENT || errno == ENOTDIR) fatalError(what + " " + path + " not found");
        fatalError(what + " " + path + " cannot be read: " + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) fatalError(what + " " + path + " is a directory");
    auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
    // Reached when the path exists but cannot be opened, for instance for want of read permission.
    if (!file->is_open()) fatalError(what + " " + path + " cannot be read: " + std::strerror(errno));
    return file;
}

// A file named on the command line, with the words that name it in messages.
struct NamedFile {
    std::string label;  // "input file x.nwk", "--events file e.tsv"
    std::string path;   // empty for standard output
};

// Refuses, before any output is created, an output that is one of the files
// read (it would be replaced by the results), and two outputs that reach one
// file or device (their texts would be mixed, in an order that depends on the
// threads).
void refuseSharedFiles(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs) {
    for (const NamedFile& output : outputs) {
        // Standard output has no path to compare with the inputs; it takes part in the comparison
        // of the outputs below.
        if (output.path.empty()) continue;
        for (const NamedFile& input : inputs)
            if (sameFile(output.path, input.path)) fatalError(input.label + " and " + output.label + " are the same file");
    }
    // One place per output, at the same index as in outputs. Standard output is looked up by its
    // descriptor, so that a shell redirection can be compared with the files named by options.
    std::vector<std::string> places;
    for (const NamedFile& output : outputs)
        places.push_back(output.path.empty() ? outputPlace(STDOUT_FILENO) : outputPlace(output.path));
    // Each pair is compared once. An empty place matches nothing, so two outputs without a known
    // place are not taken for the same file.
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = i + 1; j < outputs.size(); ++j)
            if (!places[i].empty() && places[i] == places[j])
                fatalError(outputs[i].label + " and " + outputs[j].label +
                           " are the same file: give each output a file of its own");
}

// The value of an option that takes one of a few words: the value paired
// with the word given; any other ends the process with `refusal`.
template <class T>
T wordValue(const Argument& a, std::initializer_list<std::pair<const char*, T>> words, const std::string& refusal) {
    // The comparison is exact: case counts, and an empty value or an abbreviation matches none of
    // the words the callers pass.
    for (const auto& [word, value] : words)
        if (a.value == word) return value;
    // fatalError ends the process, which is why no value is returned after it.
    fatalError(refusal);
}

// The species of --outgroup: names separated by commas, or "@" and a file
// holding them separated by commas, blanks or line ends.  Each name once.
std::vector<std::string> outgroupNames(const std::string& value) {
    // In a list on the command line only the comma separates, so a blank stays part of a name:
    // "Homo sapiens,Mus musculus" gives two names. In a file the same text gives four, since
    // blanks separate there too.
    std::string text = value;
    const char* separators = ",";
    // A lone "@" leaves an empty path, which openForReading refuses as not found.
    if (!value.empty() && value[0] == '@') {
        const std::string path = value.substr(1);
        const std::unique_ptr<std::ifstream> file = openForReading(path, "outgroup file");
        text = readWholeStream(*file, "the outgroup file " + path);
        separators = ", \t\r\n";
    }
    std::vector<std::string> names;
    std::size_t at = 0;
    // Example: "A,,B,A" has 6 characters. The pieces are "A", "" (skipped), "B" and "A" (already
    // listed); then at is 7, past the size, and the loop ends with A and B. at may equal the size
    // after a trailing separator, which gives one more empty piece.
    while (at <= text.size()) {
        // Without a further separator find_first_of returns npos, the largest value; the minimum
        // turns it into the text's end, so the last name is cut correctly.
        const std::size_t end = std::min(text.find_first_of(separators, at), text.size());
        const std::string name = text.substr(at, end - at);
        // The linear search keeps the names in the order given.
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        at = end + 1;
    }
    // Reached for an empty value, for separators alone, and for a file that holds nothing else.
    if (names.empty()) fatalError("--outgroup needs species names");
    return names;
}

// The cores this process may run on.
int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask can be smaller than the machine, for instance under taskset, and threads
    // beyond it would only compete for the same cores.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    // The call above fails where the kernel's mask does not fit into cpu_set_t. The count of
    // online cores then stands in, and 1 when that is unknown too, so the result is at least 1.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

// Depends on quiet being set first, which evaluateOptions does before its first announcement.
void announce(const std::string& line) {
    if (!quiet) progress() << line << '\n';
}

}  // namespace

// Handles the signal in two stages: the first one asks the search to stop after its cycle, a
// further one while that request stands ends the process at once.
void interruptFunction(int) {
    // The write below can change errno, and the interrupted code may be about to read it after a
    // failed call of its own.
    const int savedErrno = errno;
    // With several ranks every rank must see the interrupt at the same point
    // of the search: it is held until the ranks next exchange their results.
    std::atomic<int>& flag = ranks::count() > 1 ? interruptPending : interruptFlag;
    // With one rank both names mean interruptFlag. With several, flag is interruptPending, and the
    // second test makes a signal end the process also when the stop has already reached
    // interruptFlag.
    if (!flag && !interruptFlag) {
        if (!quiet) writeFromHandler("\nUser interrupt... stop after next cycle\n");
        flag = 1;
    } else {
        if (!quiet) writeFromHandler("\nUser interrupt... stop immediately, bye!\n");
        // The results are given up here, so the temporary files go first. _exit then leaves
        // without destructors, exit handlers or stream flushes, none of which may run in a signal
        // handler.
        removeTemporaryOutputs();
        ::_exit(1);
    }
    errno = savedErrno;
}

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = interruptFunction;
    // No further signals are blocked. The signal being handled is blocked by the system until the
    // handler returns, so a second Ctrl-C during the first waits and then finds the flag set.
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // reads of the input go on after the first interrupt
    sigaction(SIGINT, &action, nullptr);
    // mpirun ends the job on SIGINT but passes SIGUSR1 on to every rank: the
    // way to stop a run of several ranks after the cycle.
    if (ranks::count() > 1) sigaction(SIGUSR1, &action, nullptr);
}

// Fills the settings in an order that matters: a check that depends on another option comes after
// that option is read, and output files are opened last, so that a refused option leaves none
// behind. Every known option has to be looked up here, even when it has no effect, since
// handleEarlyExits refuses the arguments left unmarked. A new option needs its lookup here and its
// line in printHelp.
void evaluateOptions(int argc, char** argv, Settings& s) {
    Argument::add(argc, argv);

    // Without an output file the results take standard output, and every
    // progress line from here on goes to standard error.
    sendProgressToStandardError(!given("-o", "--output"));

    // Quiet holds for every line of the start-up, the file names included; its
    // value is checked in its turn below.
    const Argument* quietFlag = findOption("-q", "--quiet");
    // Ranks other than the first are silent, so that a run of several ranks announces its settings
    // once.
    quiet = quietFlag != nullptr || !ranks::first();

    // The default lies between 0 and 65534 and changes every second; a value given with --seed is
    // not reduced to this range.
    s.seed = static_cast<unsigned>(std::time(nullptr) % 65535);
    if (const Argument* a = Argument::find("--seed")) a->convert(s.seed);
    // Every rank takes rank 0's seed, the time's included.
    if (ranks::count() > 1) s.seed = static_cast<unsigned>(std::stoul(ranks::broadcast(std::to_string(s.seed))));
    // Comes after the broadcast, so that the generators of all ranks start alike.
    std::srand(s.seed);

    if (const Argument* a = findOption("-e", "--heuristic")) a->convert(s.heuristic);

    // With another heuristic the option only brings a warning, but its value is still checked:
    // --queue 0 ends the process under any heuristic.
    if (const Argument* a = Argument::find("--queue")) {
        if (s.heuristic != 3) warning("argument --queue is ignored for heuristic " + std::to_string(s.heuristic));
        a->convert(s.queueSize);
        if (s.queueSize <= 0) fatalError("--queue value has to be greater than 0");
    }

    if (const Argument* a = findOption("-t", "--trees")) {
        if (s.heuristic != 3) warning("argument --trees is ignored for heuristic " + std::to_string(s.heuristic));
        if (a->value == "all") {
            // -1 stands for no limit; it cannot be mistaken for a number the user gave, as those
            // must be positive.
            s.trees = -1;
        } else {
            a->convert(s.trees);
            if (s.trees <= 0) fatalError("-t, --trees value has to be greater than 0");
        }
    }

    if (const Argument* a = findOption("-r", "--reroot")) {
        s.reroot = wordValue<ReRoot>(*a, {{"all", all}, {"opt", opt}}, "--reroot has a wrong argument");
    }

    if (const Argument* a = Argument::find("--oformat")) {
        using genedupreport::Format;
        s.format = wordValue<Format>(*a, {{"newick", genedupreport::newick}, {"nexus", genedupreport::nexus}},
                                     "--oformat has a wrong argument");
    }

    if (flagGiven(Argument::find("--nogenetree"), "--nogenetree")) s.showGeneTrees = false;

    if (const Argument* a = Argument::find("--warnings")) {
        allWarnings = wordValue<bool>(*a, {{"all", true}, {"summary", false}}, "--warnings has a wrong argument");
    }
    if (flagGiven(Argument::find("--verbose"), "--verbose")) verbose = true;

    if (flagGiven(Argument::find("--root-search"), "--root-search")) s.rootSearch = true;
    if (const Argument* a = Argument::find("--starts")) {
        a->convert(s.starts);
        if (s.starts <= 0) fatalError("--starts value has to be greater than 0");
    }

    // The default is set first and replaced only by -T; the upper limit below applies to the value
    // given, not to the core count.
    s.threads = usableCores();
    if (const Argument* a = findOption("-T", "--threads")) {
        a->convert(s.threads);
        if (s.threads <= 0) fatalError("-T, --threads value has to be greater than 0");
        // Far more threads than any machine has cores only take the
        // system's thread limit from every other process.
        constexpr int kMostThreads = 4096;
        if (s.threads > kMostThreads)
            fatalError("-T, --threads value has to be at most " + std::to_string(kMostThreads));
    }
    {
        // Giving either cost is enough to set the model, and the missing one counts as 1:
        // --loss-cost 0 alone gives duplication cost 1 and loss cost 0.
        const Argument* dup = Argument::find("--dup-cost");
        const Argument* loss = Argument::find("--loss-cost");
        if (dup != nullptr || loss != nullptr)
            s.costModel = core::CostModel::parse(dup != nullptr ? dup->value : "1", loss != nullptr ? loss->value : "1");
    }

    // The pointer is kept because --evaluate below must tell a generator the user asked for from
    // the default one.
    const Argument* generator = findOption("-g", "--generator");
    if (generator != nullptr) generator->convert(s.generator);

    // Evaluation scores the species tree of the input: generator 0.
    if (flagGiven(Argument::find("--evaluate"), "--evaluate")) {
        // -g 0 together with --evaluate is accepted as redundant, -g 1 is refused, and without -g
        // the generator is switched to 0 silently.
        if (generator != nullptr && s.generator != 0)
            fatalError("--evaluate scores the species tree of the input and takes no generator but -g 0");
        s.evaluate = true;
        s.generator = 0;
        // Works only because --starts was read above; read later, it would bring back the larger
        // number.
        if (s.starts > 1) {
            warning("--starts does not apply to --evaluate");
            s.starts = 1;
        }
    }
    if (const Argument* a = Argument::find("--root")) {
        s.rootBest =
            wordValue<bool>(*a, {{"given", false}, {"best", true}}, "--root has a wrong argument (given or best)");
        // Both words are refused without --evaluate, "given" included.
        if (!s.evaluate) fatalError("--root applies to --evaluate only");
    }
    if (const Argument* a = Argument::find("--outgroup")) {
        s.outgroup = outgroupNames(a->value);
        // Only --root best conflicts; --root given leaves the choice of the root to the outgroup.
        if (s.rootBest) fatalError("--root best and --outgroup both choose the root: give one of them");
    }

    // Comes after --evaluate, so that the warning speaks of the generator finally in force: with
    // --evaluate and --fast it names generator 0.
    if (flagGiven(findOption("-f", "--fast"), "--fast")) {
        if (s.generator != 1) warning("--fast does not apply to generator " + std::to_string(s.generator));
        s.fast = true;
    }

    if (const Argument* a = Argument::find("--constraints")) {
        announce("Constraints file: " + a->value);
        // constraintsFile owns the stream and constraints only points to it, so the pointer is
        // good as long as the settings keep the file. The file is opened for every generator, and
        // a missing one ends the process even where it would not apply.
        s.constraintsFile = openForReading(a->value, "constraints file");
        s.constraints = s.constraintsFile.get();
        if (s.generator != 1 && s.generator != 2)
            warning("--constraints does not apply to generator " + std::to_string(s.generator));
    }

    // The species of the gene leaves: at most one of the three mappings.
    auto fileValue = [](const Argument* a, const std::string& longName) {
        // An empty name must end the process here, because an empty mapFile or speciesFile means
        // that no such mapping was given, and the option would be dropped silently.
        if (a->value.empty()) fatalError(longName + " needs a file name");
        return a->value;
    };
    if (const Argument* a = findOption("-a", "--map")) s.names.mapFile = fileValue(a, "-a, --map");
    if (const Argument* a = Argument::find("--species")) s.names.speciesFile = fileValue(a, "--species");
    if (const Argument* a = Argument::find("--delimiter")) {
        if (a->value.empty()) fatalError("--delimiter needs a value (the character between the fields)");
        s.names.delimiter = a->value;
    }
    // Counts the mappings by their non-empty values: -a with --delimiter gives 2 and is refused,
    // while 0 is allowed and leaves the species to the NHX tags.
    if ((s.names.mapFile.empty() ? 0 : 1) + (s.names.speciesFile.empty() ? 0 : 1) +
            (s.names.delimiter.empty() ? 0 : 1) >
        1)
        fatalError("give only one of -a (--map), --species and --delimiter");
    if (const Argument* a = Argument::find("--species-at")) {
        // Relies on --species having been read above; on the command line the two may stand in
        // either order.
        if (s.names.speciesFile.empty()) fatalError("--species-at needs --species");
        s.names.speciesAtEnd =
            wordValue<bool>(*a, {{"start", false}, {"end", true}}, "--species-at has a wrong argument (start or end)");
    }
    if (const Argument* a = Argument::find("--field")) {
        if (s.names.delimiter.empty()) fatalError("--field needs --delimiter");
        a->convert(s.names.field);
        // For the label "Hs|g1|x" split at "|", field 1 is Hs and field -1 is x; 0 lies in neither
        // direction.
        if (s.names.field == 0) fatalError("--field counts from 1 (or from the end when negative), not 0");
    }
    if (const Argument* a = Argument::find("--nhx-tag")) {
        if (a->value.empty()) fatalError("--nhx-tag needs a value (the tag naming a leaf's species)");
        // anyMapping sees the final state here, since all three mappings are read by now.
        if (s.names.anyMapping()) warning("--nhx-tag is ignored when a mapping is given");
        s.names.nhxTag = a->value;
    }
    if (flagGiven(Argument::find("--no-name-check"), "--no-name-check")) s.names.nameCheck = false;
    if (flagGiven(findOption("-U", "--unrooted"), "--unrooted")) unrootedByDefault = true;

    // The results of these three calls are not needed: the calls mark the options as known and
    // refuse a value. Help and version are acted on in handleEarlyExits, and quiet was set at the
    // top.
    flagGiven(findOption("-h", "--help"), "--help");
    flagGiven(quietFlag, "--quiet");
    flagGiven(findOption("-v", "--version"), "--version");

    if (const Argument* a = findOption("-i", "--input")) {
        if (a->value.empty()) fatalError(a->name + " needs a file name");
        announce("Input file: " + a->value);
        s.inputFile = openForReading(a->value, "input file");
        s.input = s.inputFile.get();
    }

    if (const Argument* a = Argument::find("--support")) {
        s.support =
            wordValue<bool>(*a, {{"nni", true}, {"none", false}}, "--support has a wrong argument (nni or none)");
    }

    if (const Argument* a = Argument::find("--bootstrap")) {
        a->convert(s.bootstrap);
        if (s.bootstrap <= 0) fatalError("--bootstrap value has to be greater than 0");
        if (Argument::args.count("--events") == 0 && Argument::args.count("--svg") == 0)
            warning("--bootstrap shows its support only with --events or --svg; no replicates are run");
    }

    // Every file read and every output, checked before any output is created.
    const Argument* events = Argument::find("--events");
    const Argument* reconciled = Argument::find("--reconciled");
    const Argument* xml = Argument::find("--recphyloxml");
    const Argument* table = Argument::find("--table");
    const Argument* svg = Argument::find("--svg");
    const Argument* output = findOption("-o", "--output");
    // (without its name the results were computed and then not written)
    if (output != nullptr && output->value.empty()) fatalError(output->name + " needs a file name");
    {
        std::vector<NamedFile> inputs;
        // Without -i the input is listed as /dev/stdin, so that a file redirected into the program
        // and also named as an output can be recognised.
        if (const Argument* in = findOption("-i", "--input"))
            inputs.push_back({"input file " + in->value, in->value});
        else
            inputs.push_back({"standard input", "/dev/stdin"});
        if (const Argument* c = Argument::find("--constraints")) inputs.push_back({"constraints file " + c->value, c->value});
        if (!s.names.mapFile.empty()) inputs.push_back({"mapping file " + s.names.mapFile, s.names.mapFile});
        if (!s.names.speciesFile.empty()) inputs.push_back({"species list " + s.names.speciesFile, s.names.speciesFile});
        // Only the "@" form reads a file; a plain list of names adds no input.
        if (const Argument* g = Argument::find("--outgroup"); g != nullptr && !g->value.empty() && g->value[0] == '@')
            inputs.push_back({"outgroup file " + g->value.substr(1), g->value.substr(1)});
        std::vector<NamedFile> outputs;
        if (output != nullptr)
            outputs.push_back({"output file " + output->value, output->value});
        else
            outputs.push_back({"standard output (where the results go without -o)", ""});
        // Lists an optional output by the path it will really have. An option with an empty value
        // is passed over here, because openOutput refuses it below with its own message.
        const auto further = [&](const Argument* a, const std::string& suffix, const char* label) {
            if (a != nullptr && !a->value.empty()) outputs.push_back({label + a->value + suffix, a->value + suffix});
        };
        further(events, "", "--events file ");
        // --events writes two files, so both take part in the check: --events a with --table a.nhx
        // is refused.
        further(events, ".nhx", "--events tree file ");
        further(reconciled, "", "--reconciled file ");
        further(xml, "", "--recphyloxml file ");
        further(table, "", "--table file ");
        further(svg, "", "--svg file ");
        refuseSharedFiles(inputs, outputs);
    }

    // Opens one output and keeps its path, its owner and a plain pointer to its stream together.
    // An option that was not given leaves its entry as it was.
    auto openOutput = [](const Argument* a, Settings::OutputFile& file, const std::string& path, const char* what) {
        if (a == nullptr) return;
        if (path.empty()) fatalError(a->name + " needs a file name");
        file.path = path;
        file.file = std::make_unique<OutputFile>(path, what);
        file.stream = &file.file->stream();
    };
    // The arguments are evaluated before openOutput can test for null, hence the conditional in
    // each call. This call must also precede the next one: an empty --events value is caught here,
    // whereas with the suffix added the path would be ".nhx" and no longer empty.
    openOutput(events, s.events, events != nullptr ? events->value : "", "Events");
    openOutput(events, s.eventsTree, events != nullptr ? events->value + ".nhx" : "", "Events");
    openOutput(reconciled, s.reconciled, reconciled != nullptr ? reconciled->value : "", "Reconciled trees");
    openOutput(xml, s.recPhyloXml, xml != nullptr ? xml->value : "", "recPhyloXML");
    openOutput(table, s.table, table != nullptr ? table->value : "", "Table");
    openOutput(svg, s.svg, svg != nullptr ? svg->value : "", "SVG");

    if (const Argument* a = output) {
        announce("Output file: " + a->value);
        s.outputFile = std::make_unique<OutputFile>(a->value);
        s.output = &s.outputFile->stream();
    }
}

// Must run after evaluateOptions, which marks the known arguments. True means that the answer has
// been written and the run should end. The version is printed even beside an unknown argument, but
// help is not, as the check stands between them.
bool handleEarlyExits(const std::string& programName) {
    if (given("-v", "--version")) {
        std::cout << GTPS_VERSION << '\n';
        return true;
    }
    // The first unmarked argument met in the map ends the process, so one unknown argument is
    // reported per run.
    for (const auto& [name, argument] : Argument::args)
        if (!argument.used)
            fatalError("Unknown argument " + name + "\nTry " + programName + " --help for a list of arguments");
    if (given("-h", "--help")) {
        printHelp(std::cout, programName);
        return true;
    }
    return false;
}

// The defaults and limits in this text are typed in, not taken from the settings. A change such as
// another kMostThreads has to be made here as well, where 4096 is written out.
void printHelp(std::ostream& out, const std::string& programName) {
    out << "Usage: " << programName << " [ARGUMENT]\n"
        << "\n"
        << "  -i, --input                   Input file\n"
        << "  -o, --output                  Output file\n"
        << "      --oformat newick | nexus  Output format [default=newick]\n"
        << "      --nogenetree              Don't output gene trees.\n"
        << "  -g, --generator 0|1|2         The algorithm used to build the speciestree.\n"
        << "                                0 - don't generate\n"
        << "                                1 - leaf adding heuristic [default]\n"
        << "                                2 - random tree\n"
        << "  -f, --fast                    fast mode; only for generator 1\n"
        << "      --constraints <file>      A file containing groupings of species for generator 1.\n"
        << "  -a, --map <file>              Species of the gene leaves: 'gene species' or\n"
        << "                                'species:gene1;gene2' lines.\n"
        << "      --species <file>          Species names (or OrthoFinder's SpeciesIDs.txt); a leaf's\n"
        << "                                species is the longest one its label starts with.\n"
        << "      --species-at start | end  Match the species list at the label's start [default] or end.\n"
        << "      --delimiter <c>           A leaf's species is a field of its label split at c ...\n"
        << "      --field <n>               ... field n, from 1; negative counts from the end [default=1].\n"
        << "      --nhx-tag <tag>           NHX tag naming a leaf's species [default=S].\n"
        << "      --no-name-check           Read leaf names as species even where they look like genes.\n"
        << "  -U, --unrooted                Gene trees without [&R] are unrooted.\n"
        << "  -e, --heuristic 1|2|3         Heuristic used in the search\n"
        << "                                1 - randomized hill climbing [default]\n"
        << "                                2 - partial queue based\n"
        << "                                3 - queue based [default: --queue=500 --trees=1]\n"
        << "      --queue                   The queue size for heuristic 3. [default=500]\n"
        << "  -t, --trees <number> | all    Maximum number of species trees to be output.\n"
        << "                                <number> - max number of species trees [default=1]\n"
        << "                                all - all species trees found\n"
        << "  -r, --reroot opt | all        Rerooting of unrooted gene trees [default=opt]\n"
        << "      --root-search             At every local optimum try every rooting of the species tree\n"
        << "                                and go on from a strictly cheaper one.\n"
        << "      --dup-cost <A>            Cost of a gene duplication [default=1]\n"
        << "      --loss-cost <B>           Cost of a gene loss; 0 counts duplications only [default=1]\n"
        << "      --starts <number>         Search from this many starting trees (start k runs with\n"
        << "                                seed + k - 1) and report the cheapest result. [default=1]\n"
        << "      --events <file>           Duplications and losses per species node (and branch support):\n"
        << "                                a tab-separated table in <file>, the annotated species tree\n"
        << "                                in NHX in <file>.nhx\n"
        << "      --reconciled <file>       The gene trees reconciled with the first species tree, NHX\n"
        << "                                with S= (species) and D=Y|N (duplication)\n"
        << "      --recphyloxml <file>      The same reconciliation in recPhyloXML\n"
        << "      --support nni | none      Branch support by nearest-neighbour interchange [default=nni]\n"
        << "      --evaluate                No search: the report of the species tree of the input (-g 0)\n"
        << "      --root given | best       With --evaluate: the tree as rooted, or on its cheapest rooting\n"
        << "      --outgroup <names>|@<file>  Species (comma-separated, or listed in <file>) kept on one\n"
        << "                                side of the root, all others on the other\n"
        << "      --table <file>            One line per gene tree (input order): its family, rooting,\n"
        << "                                weight, size and cost, tab-separated\n"
        << "      --svg <file>              Picture of the first species tree with events per branch\n"
        << "      --bootstrap <number>      Searches on resampled gene trees; clade frequencies as support\n"
        << "  -T, --threads <number>        Worker threads of the search; the output is the same for any\n"
        << "                                number, at most 4096. [default=the cores the process may use]\n"
        << "  -q, --quiet                   No processing output.\n"
        << "      --verbose                 One line per gene tree read.\n"
        << "      --warnings summary | all  Warnings of a kind past the third: counted [default], or all written.\n"
        << "      --seed <integer number>   Set a user defined random number generator seed.\n"
        << "  -v, --version                 Output the version number.\n"
        << "  -h, --help                    Give a brief help message about the arguments and example.\n"
        << "\n"
        << "Example:\n"
        << "  " << programName << " -i trees.newick -o speciestree.newick\n"
        << "  cat speciestree.newick genetrees.newick | " << programName << " -g 0 --oformat nexus\n";
}

// Belongs after evaluateOptions, when the seed has been shared among the ranks and the thread
// count is settled.
void announceSettings(const Settings& s) {
    if (s.reroot == all)
        announce("Rerooting of unrooted gene trees can occur after every tree edit operation");
    else
        announce("Rerooting of unrooted gene trees can occur when optimum is found");
    // A seed taken from the clock shows up here, and giving the number to --seed starts the
    // generator in the same way again.
    announce("Random seed: " + std::to_string(s.seed));
    announce("Threads: " + std::to_string(s.threads));
    if (ranks::count() > 1) announce("MPI ranks: " + std::to_string(ranks::count()));
    // The default costs go unmentioned, so the line appears only when the options really changed
    // the model; --dup-cost 1 alone is not meant to bring it up.
    if (!s.costModel.isDefault())
        announce("Cost model: duplication cost " + core::CostModel::number(s.costModel.duplication) +
                 ", loss cost " + core::CostModel::number(s.costModel.loss) + " (" + s.costModel.formula() + ")");
}
