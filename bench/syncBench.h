/*
 * Collects the timings of a Google Benchmark run so a program can print
 * ratios between benchmarks measured in the same run.
 */
#ifndef QARSEN_BENCH_SYNCBENCH_H
#define QARSEN_BENCH_SYNCBENCH_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
public:
   void ReportRuns(const std::vector<Run> &runs) override
   {
      for (const Run &r : runs) {
         if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
            /* The fastest repetition: the least disturbed by the rest of the machine. */
            double ns = r.GetAdjustedRealTime();
            std::string name = r.benchmark_name();
            size_t rep = name.find("/repeats:");
            if (rep != std::string::npos) {
               name.erase(rep);
            }
            auto it = nsPerIter.find(name);
            if (it == nsPerIter.end() || ns < it->second) {
               nsPerIter[name] = ns;
            }
         }
      }
      ConsoleReporter::ReportRuns(runs);
   }

   /* ns per iteration by name without the repetition suffix, 0 when it did not run. */
   double Ns(const std::string &name) const
   {
      auto it = nsPerIter.find(name);
      return it == nsPerIter.end() ? 0.0 : it->second;
   }

   double Ratio(const std::string &ours, const std::string &base) const
   {
      double b = Ns(base);
      return b > 0 ? Ns(ours) / b : 0.0;
   }

private:
   std::map<std::string, double> nsPerIter;
};

#endif
