// One batch job's results as a file: a CSV table with a formula guard, an
// XLSX workbook, a pretty JSON document or a ZIP with one folder per server.
// Everything is built in memory; labels and headers are rendered in the
// current language.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orv_api/batch/groups.hpp"
#include "orv_api/batch/job_data.hpp"
#include "orv_core/json.hpp"

namespace orv_api::batch_export {

using batch::JobData;
using batch::Row;

enum class Format { Csv, Xlsx, Json, Zip };

std::string_view name_of(Format f);
// Exactly "csv", "xlsx", "json" or "zip".
std::optional<Format> read_format(const orv_core::Json& value);

inline constexpr std::size_t kMaxCellChars = 32000;

struct Empty {
  bool operator==(const Empty&) const = default;
};
using Cell = std::variant<std::string, std::uint64_t, Empty>;
using CellRows = std::vector<std::vector<Cell>>;

using Labels = std::map<std::string, std::string>;                     // server id to result group
using ServerGroups = std::unordered_map<std::string, std::string>;     // server id to group path

using batch::ServerEndpoints;

// "host:port" (an IPv6 host in brackets) while the catalogue still has the
// row's server at the row's host, so servers on one host are told apart; else
// the row's host.
std::string address_of(const Row& row, const ServerEndpoints& endpoints);

// The string members of an object; anything else gives none.
Labels read_labels(const orv_core::Json* value);

std::vector<std::string> columns();
CellRows table(const JobData& job, const ServerGroups& groups, const Labels& labels,
               const ServerEndpoints& endpoints = {});

std::string status_label(batch::Status s);
std::string skip_label(batch::SkipReason r);
std::string yes_no(bool yes);
std::string first_line(std::string_view text);
std::string guard_formula(std::string_view text);
std::string safe_name(std::string_view name);
std::string zip_folder(std::size_t number, std::string_view name);
std::string file_name(const JobData& job, Format format);

std::string csv(const JobData& job, const Labels& labels, const ServerGroups& groups,
                const ServerEndpoints& endpoints = {});
std::string json_file(const JobData& job, const Labels& labels);
// The message of a failure is the rendered "be.api.batchExport.fileFailed".
std::expected<std::string, std::string> zip_archive(const JobData& job, const Labels& labels,
                                                    const ServerGroups& groups, const ServerEndpoints& endpoints = {});

// The workbook: "Results" with the table and "Command" with the request.
std::expected<std::string, std::string> xlsx(const JobData& job, const Labels& labels, const ServerGroups& groups,
                                              const ServerEndpoints& endpoints = {});
std::string sheet_xml(const CellRows& rows);
CellRows command_rows(const JobData& job);

}  // namespace orv_api::batch_export
