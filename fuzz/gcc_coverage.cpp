// Coverage feedback for libFuzzer from code built by g++.
//
// g++ -fsanitize-coverage=trace-pc puts a call to __sanitizer_cov_trace_pc() at the
// start of every basic block. libFuzzer's own definition of that hook only reports the
// instrumentation as unsupported and exits, so the fuzz binaries are linked with
// --wrap=__sanitizer_cov_trace_pc and every call lands in the wrapper below instead.
//
// Before main, the program's code is scanned for the direct calls to the wrapper: each
// is one instrumented block, known by its return address. The blocks get consecutive
// numbers in address order, a table of 8-bit counters with one counter per block, and
// a PC table holding each block's address; both tables are handed to libFuzzer as one
// module, exactly as clang's inline 8-bit counters are. libFuzzer clears the counters
// before each input, turns the bucketed counts into features ("ft:") and counts the
// blocks it has seen run ("cov:"). At run time the wrapper finds its block's number in
// a read-only array indexed by the return address's offset into the code, divided by
// four: a call takes five bytes, so no two blocks share an entry, and neighbouring
// blocks use neighbouring entries and counters, which keeps the lookup in the cache.
// A call from a place the scan missed (none is expected) bumps counter 0, kept for all
// of them.
//
// The tables are sized to the program rather than fixed: libFuzzer reads and clears
// every registered counter for each input, so an oversized table costs speed.
//
// The comparison hooks (-fsanitize-coverage=trace-cmp) need no glue: g++ calls
// __sanitizer_cov_trace_cmp{1,2,4,8}, __sanitizer_cov_trace_const_cmp{1,2,4,8} and
// __sanitizer_cov_trace_switch, which libFuzzer defines under those names with the
// same arguments. Only the floating-point comparisons g++ also reports have no
// counterpart in libFuzzer; they are ignored here.
//
// UBSan's default options are set here too (see __ubsan_default_options).
//
// This file is built without instrumentation or sanitizers (it is not linked with
// the project's flags), and the attributes keep it so if it ever is.
#include <link.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define ZEVO_NO_INSTRUMENT __attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined))

extern "C" {
void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
void __sanitizer_cov_pcs_init(const std::uintptr_t* start, const std::uintptr_t* stop);
void __wrap___sanitizer_cov_trace_pc();
unsigned __wrap__ZNSt6thread20hardware_concurrencyEv();
}

namespace {

// The layout libFuzzer reads from a PC table: one {pc, flags} pair per counter.
struct PCEntry {
    std::uintptr_t pc;
    std::uintptr_t flags;
};

// Until the tables exist (an instrumented constructor running first), every block
// counts in this one counter.
std::uint8_t early_counter[1];

std::uintptr_t code_begin = 0;
std::uintptr_t code_size = 0;
const std::uint32_t* block_of = nullptr;  // (pc - code_begin) / 4 -> block number
std::uint8_t* counters = early_counter;

ZEVO_NO_INSTRUMENT void* Map(std::size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "zevo coverage: cannot map %zu bytes\n", bytes);
        std::abort();
    }
    return p;
}

struct CodeRange {
    std::uintptr_t begin = UINTPTR_MAX;
    std::uintptr_t end = 0;
};

// The span of the main program's executable segments (the libraries it loads are not
// instrumented).
ZEVO_NO_INSTRUMENT CodeRange ProgramCode() {
    CodeRange r;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) ZEVO_NO_INSTRUMENT -> int {
            auto& range = *static_cast<CodeRange*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
                const std::uintptr_t b = info->dlpi_addr + ph.p_vaddr;
                if (b < range.begin) range.begin = b;
                if (b + ph.p_memsz > range.end) range.end = b + ph.p_memsz;
            }
            return 1;  // the main program comes first
        },
        &r);
    return r;
}

// Calls fn with the return address of each direct call to the wrapper in [begin, end).
template <typename Fn>
ZEVO_NO_INSTRUMENT void ForEachCallSite(std::uintptr_t begin, std::uintptr_t end, Fn&& fn) {
    const auto target = reinterpret_cast<std::uintptr_t>(&__wrap___sanitizer_cov_trace_pc);
    const auto* p = reinterpret_cast<const unsigned char*>(begin);
    const auto* stop = reinterpret_cast<const unsigned char*>(end);
    while (stop - p >= 5) {
        p = static_cast<const unsigned char*>(std::memchr(p, 0xE8, static_cast<std::size_t>(stop - p - 4)));
        if (p == nullptr) break;
        std::int32_t rel;
        std::memcpy(&rel, p + 1, sizeof rel);
        const auto next = reinterpret_cast<std::uintptr_t>(p + 5);
        if (next + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(rel)) == target) fn(next);
        ++p;
    }
}

// Registers the tables before any instrumented constructor runs, so libFuzzer sees
// the whole module when it starts.
ZEVO_NO_INSTRUMENT __attribute__((constructor(101))) void RegisterCoverage() {
    const CodeRange code = ProgramCode();
    if (code.end <= code.begin) {
        std::fprintf(stderr, "zevo coverage: the program's code was not found\n");
        std::abort();
    }
    std::size_t blocks = 0;
    ForEachCallSite(code.begin, code.end, [&](std::uintptr_t) { ++blocks; });

    const std::size_t n = blocks + 1;  // counter 0 is the shared one of unscanned callers
    const std::size_t entries = ((code.end - code.begin) >> 2) + 2;
    auto* index = static_cast<std::uint32_t*>(Map(entries * sizeof(std::uint32_t)));
    auto* pcs = static_cast<PCEntry*>(Map(n * sizeof(PCEntry)));
    auto* counts = static_cast<std::uint8_t*>(Map(n));

    pcs[0] = {reinterpret_cast<std::uintptr_t>(&__wrap___sanitizer_cov_trace_pc), 0};
    std::uint32_t next = 1;
    ForEachCallSite(code.begin, code.end, [&](std::uintptr_t pc) {
        index[(pc - code.begin) >> 2] = next;
        pcs[next] = {pc, 0};
        ++next;
    });
    mprotect(index, entries * sizeof(std::uint32_t), PROT_READ);

    code_begin = code.begin;
    code_size = code.end - code.begin + 1;  // a call ending the code returns to its end
    block_of = index;
    counters = counts;
    __sanitizer_cov_8bit_counters_init(counts, counts + n);
    __sanitizer_cov_pcs_init(reinterpret_cast<const std::uintptr_t*>(pcs),
                             reinterpret_cast<const std::uintptr_t*>(pcs + n));
    if (std::getenv("ZEVO_FUZZ_COVERAGE_VERBOSE") != nullptr)
        std::fprintf(stderr, "zevo coverage: %zu instrumented blocks\n", blocks);
}

}  // namespace

extern "C" {

ZEVO_NO_INSTRUMENT void __wrap___sanitizer_cov_trace_pc() {
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) - code_begin;
    ++counters[offset < code_size ? block_of[offset >> 2] : 0];
}

// UBSan (a runtime of its own beside ASan's with g++) ends the process on a report
// without passing through libFuzzer's death callback, so the input would be lost;
// aborting instead lets libFuzzer's signal handler save it.
ZEVO_NO_INSTRUMENT const char* __ubsan_default_options() { return "print_stacktrace=1:abort_on_error=1"; }

// The fuzz binaries are also linked with --wrap for std::thread::hardware_concurrency,
// so that code which splits work over the machine's cores runs on one thread: a
// fuzzing process then uses one core, its coverage comes from the thread running the
// input, and no worker threads fight over the shared counters (which made an image
// resize a hundred times slower than under the sanitizers alone).
ZEVO_NO_INSTRUMENT unsigned __wrap__ZNSt6thread20hardware_concurrencyEv() { return 1; }

ZEVO_NO_INSTRUMENT void __sanitizer_cov_trace_cmpf(float, float) {}
ZEVO_NO_INSTRUMENT void __sanitizer_cov_trace_cmpd(double, double) {}

}  // extern "C"
