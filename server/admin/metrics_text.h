// The Prometheus text exposition (format 0.0.4) of a metrics snapshot, and the pieces it is
// written with: families with their HELP and TYPE lines, samples with escaped labels.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "metrics_snapshot.h"

typedef std::vector<std::pair<std::string, std::string>> MetricLabels;

// A label value with backslash, double quote and line feed escaped.
std::string prom_label_value(const std::string& value);
// A sample value: integers without a fraction, others as short as they read back exactly,
// +Inf, -Inf and NaN by name.
std::string prom_number(double value);

void prom_family(std::string* out, const char* name, const char* type, const char* help);
void prom_sample(std::string* out, const std::string& name, const MetricLabels& labels, double value);
// A whole histogram family: its buckets, sum and count.
void prom_histogram(std::string* out, const HistogramKind& kind, const HistogramSnapshot& h);

// The whole page that /metrics serves.
void metrics_exposition(const MetricsSnapshot& m, std::string* out);
