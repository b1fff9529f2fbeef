/*
 * Timings of a Google Benchmark run kept by name, so a benchmark program can
 * print ratios between benchmarks measured in the same run; and the smoke
 * mode every program has.
 */
#ifndef QARSEN_BENCH_BENCHUTIL_H
#define QARSEN_BENCH_BENCHUTIL_H

#include <benchmark/benchmark.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

/*
 * Not the programs' leaks, as in the UI tests: font configuration keeps its
 * caches for the life of the process.  (The toolkit's own are ignored where
 * they are made: apps/lib/lui/sanitizer/leakHooks.cc, linked into the
 * toolkit's programs.)
 */
extern "C" __attribute__((weak)) const char *
__lsan_default_suppressions()
{
   return "leak:libfontconfig.so\n";
}

/*
 * The smoke mode, chosen by QARSEN_BENCH_SMOKE in the environment: the tests
 * run every benchmark program once in it, so that one which no longer runs
 * fails them.  It measures nothing.  RunBench runs only the instances of each
 * benchmark's smallest first argument, one iteration each where the benchmark
 * fixes no count of its own, and a program sets its repetitions, fixed counts
 * and own timing loops to one, and its sizes that take seconds even at their
 * smallest to small ones (SmokeOr); the ratio lines print nothing and
 * RequireMeasured asks for nothing.
 */
inline bool
Smoke()
{
   static const bool on = getenv("QARSEN_BENCH_SMOKE") != nullptr;
   return on;
}

/* smoke in the smoke mode, else full (of whose type the result is). */
template <class T>
inline T
SmokeOr(typename std::common_type<T>::type smoke, T full)
{
   return Smoke() ? smoke : full;
}

namespace benchsmoke {

/* Whether c, a component of an instance's name, is one the library adds after the arguments. */
inline bool
IsRunOption(const std::string &c)
{
   for (const char *word : {"real_time", "manual_time", "process_time"}) {
      if (c == word) {
         return true;
      }
   }
   for (const char *key : {"iterations:", "repeats:", "min_time:", "min_warmup_time:", "threads:"}) {
      if (c.compare(0, strlen(key), key) == 0) {
         return true;
      }
   }
   return false;
}

/* Whether c is an argument, an integer or "name:integer"; its value then in *value. */
inline bool
IsArgument(const std::string &c, long long *value)
{
   if (IsRunOption(c)) {
      return false;
   }
   size_t colon = c.find(':');
   std::string digits = colon == std::string::npos ? c : c.substr(colon + 1);
   char *end = nullptr;
   errno = 0;
   *value = strtoll(digits.c_str(), &end, 10);
   return !digits.empty() && *end == '\0' && errno == 0;
}

/*
 * Of instance names, those a smoke run takes: of each benchmark (the name's
 * components before its first argument) the instances whose first argument
 * is the benchmark's smallest, and every instance without arguments.
 */
inline std::vector<std::string>
Smallest(const std::vector<std::string> &names)
{
   struct Parsed {
      std::string family;
      bool hasArg = false;
      long long first = 0;
   };
   std::vector<Parsed> parsed;
   std::map<std::string, long long> least;
   for (const std::string &name : names) {
      Parsed p;
      std::stringstream parts(name);
      std::string c;
      bool inFamily = true;
      while (std::getline(parts, c, '/')) {
         long long v = 0;
         if (inFamily && !IsRunOption(c) && !IsArgument(c, &v)) {
            p.family += c + "/";
            continue;
         }
         inFamily = false;
         if (!p.hasArg && IsArgument(c, &v)) {
            p.hasArg = true;
            p.first = v;
         }
      }
      if (p.hasArg && (least.count(p.family) == 0 || p.first < least[p.family])) {
         least[p.family] = p.first;
      }
      parsed.push_back(p);
   }
   std::vector<std::string> out;
   for (size_t i = 0; i < names.size(); i++) {
      if (!parsed[i].hasArg || parsed[i].first == least[parsed[i].family]) {
         out.push_back(names[i]);
      }
   }
   return out;
}

/* A filter that matches exactly the names given. */
inline std::string
ExactFilter(const std::vector<std::string> &names)
{
   std::string re = "^(";
   for (size_t i = 0; i < names.size(); i++) {
      re += i == 0 ? "" : "|";
      for (char ch : names[i]) {
         if (strchr(".[]{}()\\*+?^$|", ch) != nullptr) {
            re += '\\';
         }
         re += ch;
      }
   }
   return re + ")$";
}

/*
 * Re-reads the library's flags: whether a run lists its instances instead,
 * one iteration each.  The library keeps the program's name as given.
 */
inline void
SetListing(bool list)
{
   static char listing[] = "--benchmark_list_tests=true", running[] = "--benchmark_list_tests=false";
   static char once[] = "--benchmark_min_time=0";
   char *args[] = {program_invocation_name, list ? listing : running, once, nullptr};
   int n = 3;
   benchmark::Initialize(&n, args);
}

/* Passes everything on to another reporter, keeping the runs that ended in an error. */
class ErrorsKept : public benchmark::BenchmarkReporter {
public:
   explicit ErrorsKept(benchmark::BenchmarkReporter *to) : to(to) {}
   bool ReportContext(const Context &context) override { return to->ReportContext(context); }
   void ReportRuns(const std::vector<Run> &runs) override
   {
      for (const Run &r : runs) {
         if (r.error_occurred) {
            errors.push_back(r.benchmark_name() + ": " + r.error_message);
         }
      }
      to->ReportRuns(runs);
   }
   void Finalize() override { to->Finalize(); }

   std::vector<std::string> errors;

private:
   benchmark::BenchmarkReporter *to;
};

/* The exit status of a smoke run one of whose benchmarks failed, whatever main returns. */
inline void
FailAtExit()
{
   fflush(nullptr);
   _exit(1);
}

}  // namespace benchsmoke

/*
 * benchmark::RunSpecifiedBenchmarks of reporter (null: the library's own)
 * with filter (empty: --benchmark_filter); in the smoke mode only the
 * smallest instances of what it matches, and the process fails at its exit
 * when one of them ended in an error (SkipWithError).  The number of
 * instances run.
 */
inline size_t
RunBench(benchmark::BenchmarkReporter *reporter = nullptr, std::string filter = "")
{
   // An empty filter is "every benchmark" to the library: the command line's filter then holds.
   if (filter.empty()) {
      filter = benchmark::GetBenchmarkFilter();
   }
   if (!Smoke()) {
      return benchmark::RunSpecifiedBenchmarks(reporter, filter);
   }
   std::stringstream listed;
   benchmark::ConsoleReporter lister;
   lister.SetOutputStream(&listed);
   lister.SetErrorStream(&listed);
   benchsmoke::SetListing(true);
   benchmark::RunSpecifiedBenchmarks(&lister, filter);
   benchsmoke::SetListing(false);
   std::vector<std::string> names;
   std::string line;
   while (std::getline(listed, line)) {
      if (!line.empty()) {
         names.push_back(line);
      }
   }
   std::vector<std::string> chosen = benchsmoke::Smallest(names);
   if (chosen.empty()) {
      return 0;
   }
   std::unique_ptr<benchmark::BenchmarkReporter> own;
   if (reporter == nullptr) {
      own.reset(benchmark::CreateDefaultDisplayReporter());
      reporter = own.get();
   }
   benchsmoke::ErrorsKept kept(reporter);
   size_t n = benchmark::RunSpecifiedBenchmarks(&kept, benchsmoke::ExactFilter(chosen));
   for (const std::string &e : kept.errors) {
      fprintf(stderr, "smoke run failed: %s\n", e.c_str());
   }
   if (!kept.errors.empty()) {
      atexit(benchsmoke::FailAtExit);
   }
   return n;
}

/*
 * Real time per iteration of each benchmark run so far, by benchmark name
 * without any "/repeats:" suffix; of repeated runs the fastest, the least
 * disturbed by the rest of the machine.  Failed runs and aggregates are left
 * out.  Times are in the benchmark's own time unit.
 */
inline std::map<std::string, double> &
Times()
{
   static std::map<std::string, double> t;
   return t;
}

/*
 * Of a repeated benchmark, the median of its repetitions' times, by the same
 * names: for figures whose disturbances are not only delays added to a fixed
 * cost (a whole program's start), where the fastest repetition is the
 * luckiest, not the least disturbed.
 */
inline std::map<std::string, double> &
Medians()
{
   static std::map<std::string, double> t;
   return t;
}

/* The console reporter that also fills Times() and Medians(). */
class RatioReporter : public benchmark::ConsoleReporter {
public:
   void ReportRuns(const std::vector<Run> &runs) override
   {
      for (const Run &r : runs) {
         std::string name = r.run_name.str();
         size_t rep = name.find("/repeats:");
         if (rep != std::string::npos) {
            name.erase(rep);
         }
         if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred) {
            Medians()[name] = r.GetAdjustedRealTime();
         }
         if (r.run_type != Run::RT_Iteration || r.iterations <= 0 || r.error_occurred) {
            continue;
         }
         double t = r.GetAdjustedRealTime();
         auto it = Times().find(name);
         if (it == Times().end() || t < it->second) {
            Times()[name] = t;
         }
      }
      ConsoleReporter::ReportRuns(runs);
   }

   /* Time per iteration of name, 0 when it did not run. */
   double Ns(const std::string &name) const
   {
      auto it = Times().find(name);
      return it == Times().end() ? 0.0 : it->second;
   }

   /* ours as a multiple of base, 0 when either did not run. */
   double Ratio(const std::string &ours, const std::string &base) const
   {
      double b = Ns(base);
      return b > 0 ? Ns(ours) / b : 0.0;
   }
};

/* Prints name's time as a multiple of base's, when both ran. */
inline void
Ratio(const char *what, const char *name, const char *base, int width)
{
   if (Smoke()) {
      return;
   }
   auto &t = Times();
   if (t.count(name) && t.count(base) && t[base] > 0) {
      printf("%-*s %6.2fx of %s\n", width, what, t[name] / t[base], base);
   }
}

/* name's figure in t as a multiple of base's against a target, flagged when over it. */
inline void
PrintRatio(std::map<std::string, double> &t, const char *what, const char *name, const char *base,
           int width, double target, const char *of)
{
   if (Smoke()) {
      return;
   }
   if (t.count(name) && t.count(base) && t[base] > 0) {
      double r = t[name] / t[base];
      printf("%-*s %6.2fx of %s%s (target <= %gx)%s\n", width, what, r, base, of, target,
             r <= target ? "" : "  OVER TARGET");
   }
}

/* The same as Ratio, against a target multiple, flagged when over it. */
inline void
Ratio(const char *what, const char *name, const char *base, int width, double target)
{
   PrintRatio(Times(), what, name, base, width, target, "");
}

/* The same of the medians of repeated runs. */
inline void
MedianRatio(const char *what, const char *name, const char *base, int width, double target)
{
   PrintRatio(Medians(), what, name, base, width, target, ", medians");
}

/* Throughput of ours as a share of base's, flagged under the target share. */
inline void
Share(const char *what, const std::string &ours, const std::string &base, double target)
{
   if (Smoke()) {
      return;
   }
   auto &t = Times();
   if (t.count(ours) && t.count(base) && t[ours] > 0) {
      double r = t[base] / t[ours];
      printf("%-44s %6.2f of %s's throughput (target >= %.2f)%s\n", what, r, base.c_str(),
             target, r >= target ? "" : "  UNDER TARGET");
   }
}

/*
 * benchmark::Initialize with repetitions interleaved, so a busy moment of the
 * machine does not fall on one side of a ratio only.
 */
inline void
InitializeInterleaved(int argc, char **argv)
{
   static char interleave[] = "--benchmark_enable_random_interleaving=true";
   std::vector<char *> args(argv, argv + argc);
   args.insert(args.begin() + 1, interleave);
   int n = (int)args.size();
   benchmark::Initialize(&n, args.data());
}

/* 0 when every named benchmark was measured (or in the smoke mode), else 1, each missing one named. */
inline int
RequireMeasured(const std::vector<const char *> &names, int width)
{
   int rc = 0;
   if (Smoke()) {
      return 0;
   }
   for (const char *name : names) {
      if (Times().count(name) == 0) {
         printf("%-*s not measured\n", width, name);
         rc = 1;
      }
   }
   return rc;
}

#endif  // QARSEN_BENCH_BENCHUTIL_H
