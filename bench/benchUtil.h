/*
 * Timings of a Google Benchmark run kept by name, so a benchmark program can
 * print ratios between benchmarks measured in the same run.
 */
#ifndef QARSEN_BENCH_BENCHUTIL_H
#define QARSEN_BENCH_BENCHUTIL_H

#include <benchmark/benchmark.h>

#include <stdio.h>

#include <map>
#include <string>
#include <vector>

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

/* 0 when every named benchmark was measured, else 1, each missing one named. */
inline int
RequireMeasured(const std::vector<const char *> &names, int width)
{
   int rc = 0;
   for (const char *name : names) {
      if (Times().count(name) == 0) {
         printf("%-*s not measured\n", width, name);
         rc = 1;
      }
   }
   return rc;
}

#endif  // QARSEN_BENCH_BENCHUTIL_H
