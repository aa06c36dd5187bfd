// Whole runs of gtpsearch that go wrong at the edges: outputs that must stay
// intact, writes that fail, inputs that are directories or unreadable, memory
// and stack limits, odd bytes, weights, and signals.  Every case checks the
// exit status and the message, and that the files given stay as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/Program.h"

namespace {

using namespace program_runs;

// A caterpillar gene tree over the species a to d, depth leaves deep.
std::string caterpillar(int depth) {
    std::string text(static_cast<std::size_t>(depth - 1), '(');
    text += 'a';
    for (int i = 1; i < depth; ++i) {
        text += ',';
        text += "abcd"[i % 4];
        text += ')';
    }
    return text;
}

// A caterpillar over the species s0 .. s(n - 1), in that order or reversed:
// a gene tree of one reconciled with the other holds about n x n / 2 losses.
std::string speciesCaterpillar(int n, bool reversed) {
    auto name = [&](int i) { return "s" + std::to_string(reversed ? n - 1 - i : i); };
    std::string text(static_cast<std::size_t>(n - 1), '(');
    text += name(0);
    for (int i = 1; i < n; ++i) text += "," + name(i) + ")";
    return text;
}

// Twenty balanced gene trees of 20,000 leaves of random species out of 50:
// far more memory than 100 MB allows.
std::string wideInput() {
    std::mt19937 rng(1);
    // Pairs neighbours round by round: each round halves the parts.
    const auto join = [](std::vector<std::string> parts) {
        while (parts.size() > 1) {
            std::vector<std::string> next;
            for (std::size_t i = 0; i + 1 < parts.size(); i += 2) next.push_back("(" + parts[i] + "," + parts[i + 1] + ")");
            if (parts.size() % 2 == 1) next.push_back(parts.back());
            parts = std::move(next);
        }
        return parts[0];
    };
    std::vector<std::string> species;
    for (int i = 0; i < 50; ++i) species.push_back("s" + std::to_string(i));
    std::string text = join(species) + ";\n";
    for (int t = 0; t < 20; ++t) {
        std::vector<std::string> leaves;
        for (int l = 0; l < 20000; ++l) leaves.push_back(species[rng() % species.size()]);
        text += join(leaves) + ";\n";
    }
    return text;
}

const std::string kTrees = "((a,b),(c,d));\n((a,b),c);\n((a,c),(b,d));\n";
const std::string kGenes = "((a,b),c);\n((a,c),(b,d));\n";
const std::string kOld = "old results\n";

struct FaultCase {
    const char* label;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    int status;
    std::string message;  // a line of standard error, "ERROR: " or "WARNING: " included, exactly once
    ProgramIo io = {};
    bool sanitizerSafe = true;  // false: needs the real address space (no ulimit under the sanitizers)
    std::vector<std::string> absent = {};  // files that must not exist afterwards
    std::string unsaid = {};  // a text standard output must not hold (a phase a fault stops before)
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

ProgramIo memoryLimit(rlim_t bytes) {
    ProgramIo io;
    io.addressSpace = bytes;
    return io;
}
ProgramIo fileSizeLimit(rlim_t bytes) {
    ProgramIo io;
    io.fileSize = bytes;
    return io;
}
ProgramIo stdoutTo(const std::string& path) {
    ProgramIo io;
    io.stdoutPath = path;
    return io;
}
ProgramIo closedPipeIgnoringSigpipe() {
    ProgramIo io;
    io.stdoutClosedPipe = true;
    io.ignoreSigpipe = true;
    return io;
}

std::vector<FaultCase> faultCases() {
    const rlim_t mb = 1024 * 1024;
    std::vector<FaultCase> cases = {
        // An output naming a file that is read is refused before anything is written.
        {"OutputIsTheInput", {{"x.nwk", kTrees}}, {"-g", "0", "-i", "x.nwk", "-o", "x.nwk"}, 1,
         "ERROR: input file x.nwk and output file x.nwk are the same file"},
        {"OutputIsTheInputByAnotherName", {{"x.nwk", kTrees}}, {"-g", "0", "-i", "x.nwk", "-o", "./x.nwk"}, 1,
         "ERROR: input file x.nwk and output file ./x.nwk are the same file"},
        {"OutputIsTheConstraintsFile", {{"in.nwk", kGenes}, {"c.txt", "a,b;\n"}},
         {"-i", "in.nwk", "--constraints", "c.txt", "-o", "c.txt"}, 1,
         "ERROR: constraints file c.txt and output file c.txt are the same file"},
        // Every further output is refused on a file that is read, too.
        {"EventsAreTheInput", {{"in.nwk", kTrees}}, {"-g", "0", "-i", "in.nwk", "--events", "in.nwk"}, 1,
         "ERROR: input file in.nwk and --events file in.nwk are the same file"},
        {"SvgIsTheConstraintsFile", {{"in.nwk", kGenes}, {"c.txt", "a,b;\n"}},
         {"-i", "in.nwk", "--constraints", "c.txt", "--svg", "./c.txt"}, 1,
         "ERROR: constraints file c.txt and --svg file ./c.txt are the same file"},
        {"ReconciledIsTheMappingFile", {{"in.nwk", "((g1,g2),g3);\n"}, {"map.txt", "g1 a\ng2 b\ng3 c\n"}},
         {"-i", "in.nwk", "-a", "map.txt", "--reconciled", "map.txt"}, 1,
         "ERROR: mapping file map.txt and --reconciled file map.txt are the same file"},
        // Two outputs that reach one file or device would be mixed: refused
        // before any is created, whether the file exists or not.
        {"TwoOutputsOnStandardOutput", {{"in.nwk", kTrees}},
         {"-g", "0", "-i", "in.nwk", "-o", "out.txt", "--reconciled", "/dev/stdout", "--recphyloxml", "/dev/stdout"}, 1,
         "ERROR: --reconciled file /dev/stdout and --recphyloxml file /dev/stdout are the same file: give each output "
         "a file of its own"},
        {"OutputOnTheResultsStream", {{"in.nwk", kTrees}}, {"-g", "0", "-i", "in.nwk", "--table", "/dev/stdout"}, 1,
         "ERROR: standard output (where the results go without -o) and --table file /dev/stdout are the same file: "
         "give each output a file of its own"},
        {"TwoOutputsOnANewFile", {{"in.nwk", kTrees}}, {"-g", "0", "-i", "in.nwk", "--events", "x", "--svg", "./x"}, 1,
         "ERROR: --events file x and --svg file ./x are the same file: give each output a file of its own",
         {}, true, {"x"}},
        {"OutputOnTheEventsTree", {{"in.nwk", kTrees}}, {"-g", "0", "-i", "in.nwk", "--events", "e", "--table", "e.nhx"}, 1,
         "ERROR: --events tree file e.nhx and --table file e.nhx are the same file: give each output a file of its own",
         {}, true, {"e", "e.nhx"}},
        {"OutputOnTheResultsFile", {{"in.nwk", kTrees}, {"out.txt", kOld}},
         {"-g", "0", "-i", "in.nwk", "-o", "out.txt", "--reconciled", "out.txt"}, 1,
         "ERROR: output file out.txt and --reconciled file out.txt are the same file: give each output a file of its "
         "own"},
        // The null device takes any number of outputs.
        {"OutputsOnTheNullDevice", {{"in.nwk", kTrees}},
         {"-g", "0", "-i", "in.nwk", "-q", "--events", "/dev/null", "--svg", "/dev/null", "--table", "/dev/null"}, 0, ""},
        // A run that fails leaves an existing output as it was.
        {"BadTreeKeepsTheOutput", {{"in.nwk", "((a,b),c);\n(a,b"}, {"out.txt", kOld}},
         {"-g", "0", "-i", "in.nwk", "-o", "out.txt"}, 1, "ERROR: unexpected end in the tree expression line 2 column 5"},
        {"UnknownOptionKeepsTheOutput", {{"in.nwk", kTrees}, {"out.txt", kOld}},
         {"-g", "0", "-i", "in.nwk", "-o", "out.txt", "--bogus"}, 1, "ERROR: Unknown argument --bogus"},
        {"VersionKeepsTheOutput", {{"out.txt", kOld}}, {"-o", "out.txt", "-v"}, 0, ""},
        // Failed writes are errors, with the system's reason.
        {"OutputDeviceFull", {{"in.nwk", kTrees}}, {"-g", "0", "-i", "in.nwk", "-q", "-o", "/dev/full"}, 1,
         "ERROR: cannot write output file /dev/full: No space left on device"},
        {"StandardOutputFull", {{"in.nwk", kTrees}}, {"-g", "0", "-i", "in.nwk", "-q"}, 1,
         "ERROR: cannot write standard output: No space left on device", stdoutTo("/dev/full")},
        {"StandardOutputClosedPipe", {{"in.nwk", kTrees}}, {"-g", "0", "-i", "in.nwk", "-q"}, 1,
         "ERROR: cannot write standard output: Broken pipe", closedPipeIgnoringSigpipe()},
        // A file size limit of 16 KB stands for a full disk: the report of a
        // 5,000-leaf gene tree does not fit.
        {"OutputFileTooLarge", {{"in.nwk", "((a,b),(c,d));\n" + caterpillar(5000) + ";\n"}, {"out.txt", kOld}},
         {"-g", "0", "-i", "in.nwk", "-q", "-o", "out.txt"}, 1, "ERROR: cannot write output file out.txt: File too large",
         fileSizeLimit(16 * 1024)},
        {"OutputInMissingDirectory", {{"in.nwk", kTrees}}, {"-g", "0", "-i", "in.nwk", "-o", "none/out.txt"}, 1,
         "ERROR: Output file none/out.txt not created: No such file or directory"},
        {"OutputIsADirectory", {{"in.nwk", kTrees}}, {"-g", "0", "-i", "in.nwk", "-o", "."}, 1,
         "ERROR: Output file . not created: Is a directory"},
        // Inputs that cannot be read.
        {"InputIsADirectory", {{"out.txt", kOld}}, {"-g", "0", "-i", ".", "-o", "out.txt"}, 1,
         "ERROR: input file . is a directory"},
        {"ConstraintsIsADirectory", {{"in.nwk", kGenes}}, {"-i", "in.nwk", "--constraints", "."}, 1,
         "ERROR: constraints file . is a directory"},
        {"InputReadFails", {{"out.txt", kOld}}, {"-g", "0", "-i", "/proc/self/mem", "-o", "out.txt"}, 1,
         "ERROR: cannot read the input at line 1 column 1: Input/output error"},
        // (and the files that name species: said, not read as empty)
        {"MappingFileReadFails", {{"in.nwk", kGenes}}, {"-i", "in.nwk", "-a", "/proc/self/mem", "-q"}, 1,
         "ERROR: cannot read the mapping file /proc/self/mem: Input/output error"},
        {"SpeciesListReadFails", {{"in.nwk", kGenes}}, {"-i", "in.nwk", "--species", "/proc/self/mem", "-q"}, 1,
         "ERROR: cannot read the species list /proc/self/mem: Input/output error"},
        {"OutgroupFileReadFails", {{"in.nwk", kGenes}}, {"-i", "in.nwk", "--outgroup", "@/proc/self/mem", "-q"}, 1,
         "ERROR: cannot read the outgroup file /proc/self/mem: Input/output error"},
        // Limits: memory, and the stack of the deep passes.
        {"OutOfMemory", {{"in.nwk", wideInput()}, {"out.txt", kOld}}, {"-g", "0", "-i", "in.nwk", "-q", "-o", "out.txt"},
         1, "ERROR: out of memory while reading the trees for the search", memoryLimit(100 * mb), false},
        {"DeepTreeUnderAMemoryLimit", {{"in.nwk", "((a,b),(c,d));\n" + caterpillar(50000) + ";\n"}},
         {"-g", "0", "-i", "in.nwk", "-q", "-o", "out.txt"}, 0, "", memoryLimit(2000000 * 1024), false},
        // The reconciled trees of 20,000 species with 400 million losses
        // in all: the losses are counted per branch, not held one by one.
        {"ManyLossesUnderAMemoryLimit",
         {{"in.nwk", speciesCaterpillar(20000, false) + ";\n" + speciesCaterpillar(20000, true) + ";\n" +
                         speciesCaterpillar(20000, true) + ";\n"}},
         {"-g", "0", "--evaluate", "-i", "in.nwk", "-q", "-o", "out.txt", "-T", "1", "--reconciled", "rec.nhx"}, 0, "",
         memoryLimit(1000 * mb), false},
        {"TreeTooDeepForTheStack", {{"in.nwk", "((a,b),(c,d));\n" + caterpillar(400000) + ";\n"}, {"out.txt", kOld}},
         {"-g", "0", "-i", "in.nwk", "-q", "-o", "out.txt"}, 1,
         "ERROR: a tree is too deep for the stack of 64 MiB that the memory limit allows; raise the limit (ulimit -v) "
         "to read it",
         memoryLimit(400000 * 1024), false},
        // Bytes and positions.
        {"ByteOrderMarkSkipped", {{"in.nwk", "\xEF\xBB\xBF" + kTrees}}, {"-g", "0", "-i", "in.nwk", "-q", "-o", "out.txt"},
         0, ""},
        // and in front of the files that name species (as some editors save them)
        {"ByteOrderMarkOfTheMappingFile",
         {{"in.nwk", "((g1,g2),g3);\n((g1,g3),g2);\n"}, {"map.txt", "\xEF\xBB\xBFg1 a\ng2 b\ng3 c\n"}},
         {"-i", "in.nwk", "-a", "map.txt", "-q", "-o", "out.txt"}, 0, ""},
        {"ByteOrderMarkOfTheSpeciesList",
         {{"in.nwk", "((a_1,b_2),c_3);\n((a_4,c_5),b_6);\n"}, {"list.txt", "\xEF\xBB\xBF" "a\nb\nc\n"}},
         {"-i", "in.nwk", "--species", "list.txt", "-q", "-o", "out.txt"}, 0, ""},
        {"ByteOrderMarkOfTheOutgroupFile", {{"in.nwk", kGenes}, {"og.txt", "\xEF\xBB\xBF" "d\n"}},
         {"-i", "in.nwk", "--outgroup", "@og.txt", "-q", "-o", "out.txt"}, 0, ""},
        // A species name that an NHX tag cannot hold (a mapping to a
        // database's "NCBI:9606", a quoted label, a label of the given
        // species tree): refused for the NHX file before the starting tree
        // is built, kept elsewhere.
        {"NhxTagCannotHoldTheSpecies",
         {{"in.nwk", "((g1,g2),g3);\n((g1,g3),g2);\n"}, {"map.txt", "g1 NCBI:9606\ng2 b\ng3 c\n"}},
         {"-i", "in.nwk", "-a", "map.txt", "-o", "out.txt", "--reconciled", "rec.nhx", "-T", "2"}, 1,
         "ERROR: cannot write the species name NCBI:9606 in an NHX tag: it contains ':' or ']'", {}, true, {"rec.nhx"},
         "Leaf set size"},
        {"NhxTagCannotHoldTheQuotedLabel", {{"in.nwk", "((a,b),c);\n('x]y',b);\n"}},
         {"-g", "2", "-i", "in.nwk", "-o", "out.txt", "--reconciled", "rec.nhx", "-T", "3"}, 1,
         "ERROR: cannot write the species name x]y in an NHX tag: it contains ':' or ']'", {}, true, {"rec.nhx"},
         "Building random tree\nRead"},
        {"NhxTagCannotHoldTheSpeciesTreeLabel", {{"in.nwk", "((a,b)'x:y',c);\n((a,b),c);\n((a,c),b);\n"}},
         {"-g", "0", "-i", "in.nwk", "-o", "out.txt", "--reconciled", "rec.nhx"}, 1,
         "ERROR: cannot write the species name x:y in an NHX tag: it contains ':' or ']'", {}, true, {"rec.nhx"},
         "Computing"},
        // A species name holding a quote cannot be written in Newick at all.
        {"QuoteInTheMappedSpecies",
         {{"in.nwk", "((g1,g2),g3);\n((g1,g3),g2);\n"}, {"map.txt", "g1 a'x\ng2 b\ng3 c\n"}},
         {"-i", "in.nwk", "-a", "map.txt", "-o", "out.txt", "-T", "4"}, 1,
         "ERROR: cannot write the name a'x: it contains a quote character", {}, true, {}, "Leaf set size"},
        {"QuoteInTheNhxSpecies", {{"in.nwk", "((g1[&&NHX:S=a\"b],g2[&&NHX:S=b]),g3[&&NHX:S=c]);\n((g1,g3),g2);\n"}},
         {"-i", "in.nwk", "-o", "out.txt"}, 1, "ERROR: cannot write the name a\"b: it contains a quote character", {}, true,
         {}, "Leaf set size"},
        {"RecPhyloXmlHoldsTheSpecies",
         {{"in.nwk", "((g1,g2),g3);\n((g1,g3),g2);\n"}, {"map.txt", "g1 NCBI:9606\ng2 b\ng3 c\n"}},
         {"-i", "in.nwk", "-a", "map.txt", "-q", "-o", "out.txt", "--recphyloxml", "rec.xml", "-T", "2"}, 0, ""},
        {"LoneByteOrderMarkByte", {{"in.nwk", "\xEF" + kTrees}}, {"-g", "0", "-i", "in.nwk", "-q"}, 1,
         "ERROR: problem in the tree expression line 1 column 2 unexpected byte 0xEF"},
        {"NulByte", {{"in.nwk", std::string(1, '\0') + kTrees}}, {"-g", "0", "-i", "in.nwk", "-q"}, 1,
         "ERROR: problem in the tree expression line 1 column 2 unexpected byte 0x00"},
        // Weights: checked alike by every generator, positions in the file.
        {"NegativeWeightRandomStart", {{"in.nwk", kGenes + "\n\n  [&WEIGHT=-5]((a,b),c);\n"}},
         {"-g", "2", "-i", "in.nwk", "-q"}, 1, "ERROR: the weight of a gene tree has to be greater than 0 at line 5 column 12"},
        {"NanWeightRandomStart", {{"in.nwk", kGenes + "[&WEIGHT=nan]((a,b),c);\n"}}, {"-g", "2", "-i", "in.nwk", "-q"}, 1,
         "ERROR: cannot read numeric value at line 3 column 11"},
        {"NegativeWeightLeafAdding", {{"in.nwk", kGenes + "[&WEIGHT=-5]((a,b),c);\n"}}, {"-i", "in.nwk", "-q"}, 1,
         "ERROR: the weight of a gene tree has to be greater than 0 at line 3 column 10"},
        {"NegativeWeightGivenTree", {{"in.nwk", kTrees + "[&WEIGHT=-5]((a,b),c);\n"}}, {"-g", "0", "-i", "in.nwk", "-q"}, 1,
         "ERROR: the weight of a gene tree has to be greater than 0 at line 4 column 10"},
        {"RandomStartDropsWeightsOnce", {{"in.nwk", "[&WEIGHT=2]((a,b),c);\n[&WEIGHT=3]((a,c),(b,d));\n"}},
         {"-g", "2", "-i", "in.nwk", "-q", "-o", "out.txt"}, 0,
         "WARNING: the random starting tree keeps no gene tree weights: the search counts every gene tree once"},
        {"TotalCostOverflows", {{"in.nwk", kTrees + "[&WEIGHT=1e308]((a,d),(b,c));\n[&WEIGHT=1e308]((a,d),(b,c));\n"}},
         {"-g", "0", "-i", "in.nwk", "-q", "-o", "out.txt"}, 1,
         "ERROR: the total cost of the gene trees is too large for a double: the gene tree weights are too large"},
        // The same with progress on standard error: the message starts a
        // line of its own after the score line left open.
        {"ErrorAfterAnOpenProgressLine",
         {{"in.nwk", kTrees + "[&WEIGHT=1e308]((a,d),(b,c));\n[&WEIGHT=1e308]((a,d),(b,c));\n"}},
         {"-i", "in.nwk", "-T", "1", "--seed", "1"}, 1,
         "ERROR: the total cost of the gene trees is too large for a double: the gene tree weights are too large"},
    };
    // A run that fails never creates the output.
    for (FaultCase& c : cases)
        if (c.status != 0 && !c.files.count("out.txt")) c.absent.push_back("out.txt");
    return cases;
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, StatusMessageAndFiles) {
    const FaultCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    if (!c.sanitizerSafe) GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
#endif
    TempDir dir;
    for (const auto& [name, text] : c.files) writeFile(dir / name, text);
    const RunResult r = runProgram(dir, c.args, c.io);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.message.empty()) {
        EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    } else {
        const std::string line = c.message + "\n";
        const std::size_t at = r.err.find(line);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_TRUE(at == 0 || r.err[at - 1] == '\n') << r.err;
        if (at != std::string::npos) {
            EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "more than once";
        }
    }
    if (c.status == 0 && !c.io.stdoutClosedPipe) {
        const auto has = [&](const char* option) { return std::find(c.args.begin(), c.args.end(), option) != c.args.end(); };
        const std::string out = readFile(dir / (has("-o") ? "out.txt" : "stdout"));
        if (!has("-v")) {
            EXPECT_NE(out.find("[Species tree 1]"), std::string::npos) << out;
        }
    }
    if (!c.unsaid.empty()) {
        const std::string out = readFile(dir / "stdout");
        EXPECT_EQ(out.find(c.unsaid), std::string::npos) << out;
    }
    for (const auto& [name, text] : c.files) EXPECT_EQ(readFile(dir / name), text) << name << " changed";
    for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "left behind: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Runs, Faults, ::testing::ValuesIn(faultCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// A file that exists but may not be opened is "cannot be read", with the
// reason, not "not found".
TEST(UnreadableFiles, SayCannotBeReadWithTheReason) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    TempDir dir;
    writeFile(dir / "in.nwk", kTrees);
    writeFile(dir / "c.txt", "a,b;\n");
    chmod((dir / "in.nwk").c_str(), 0);
    chmod((dir / "c.txt").c_str(), 0);
    const RunResult input = runProgram(dir, {"-g", "0", "-q", "-i", "in.nwk"});
    EXPECT_EQ(input.status, 1);
    EXPECT_EQ(input.err, "ERROR: input file in.nwk cannot be read: Permission denied\n");
    const RunResult constraints = runProgram(dir, {"-q", "--constraints", "c.txt"});
    EXPECT_EQ(constraints.status, 1);
    EXPECT_EQ(constraints.err, "ERROR: constraints file c.txt cannot be read: Permission denied\n");
}

// SIGTERM and SIGHUP end the run by the signal, as before, and leave an
// existing output as it was and no temporary beside it.  The program waits on
// an input that never ends when the signal comes.
TEST(Signals, EndTheRunAndKeepTheOutput) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        writeFile(dir / "out.txt", kOld);
        ASSERT_EQ(mkfifo((dir / "in.fifo").c_str(), 0600), 0);
        ProgramIo io;
        io.stdinPath = (dir / "in.fifo").string();
        const pid_t pid = startProgram(dir, {"-g", "2", "-o", "out.txt"}, io);
        waitForTemporaryOutput(dir);
        ASSERT_EQ(kill(pid, sig), 0);
        const RunResult r = finishProgram(dir, pid, 30s);
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_EQ(readFile(dir / "out.txt"), kOld);
        for (const auto& entry : fs::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

// A complete run replaces an existing output, keeps its permissions and
// writes through a symbolic link to the file it names.
TEST(CompleteRun, ReplacesTheOutputInPlace) {
    TempDir dir;
    writeFile(dir / "in.nwk", kTrees);
    writeFile(dir / "real.txt", kOld);
    chmod((dir / "real.txt").c_str(), 0640);
    fs::create_symlink("real.txt", dir / "link.txt");
    const RunResult r = runProgram(dir, {"-g", "0", "-q", "-i", "in.nwk", "-o", "link.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
    EXPECT_NE(readFile(dir / "real.txt").find("[Species tree 1]"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat((dir / "real.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

}  // namespace
