/*
 * Pins the rule catalogue as a whole: its size, its order, the naming scheme and the limits of
 * selected rules. The full list is five rules followed by the 261 generated ones, and the raw
 * catalogue entries are counted by kind to the same total, 145 + 98 + 13 + 5. Adding or removing
 * an entry therefore means changing several numbers here together. The last test looks rules up by
 * name and runs them over values on both sides of their limits.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "rules/apispec/attribute_rule.h"
#include "rules/apispec/catalogue.h"
#include "rules/apispec/provider.h"
#include "rules/provider.h"
#include "testing/fake_runner.h"

namespace {

using rules::apispec::AttributeRule;

// Searches the full list by name. The reference is used after this function returns, so it relies
// on the list keeping the rule alive.
const AttributeRule& Find(const std::string& name) {
  for (const auto& r : rules::Rules()) {
    // A cast to a reference throws std::bad_cast when the rule has another type, so a wrong lookup
    // cannot yield a null rule.
    if (r->Name() == name) return dynamic_cast<const AttributeRule&>(*r);
  }
  ADD_FAILURE() << "no rule " << name;
  // There is no rule to refer to, so the whole test program ends here; the failure recorded just
  // before tells which name was missing.
  std::abort();
}

template <class V>
std::vector<std::string> CheckValues(const std::string& rule_name, std::vector<V> values) {
  // The rule supplies the resource type and attribute for the queued values, so a test gives only
  // the rule name.
  const AttributeRule& rule = Find(rule_name);
  testing_support::FakeRunner runner;
  for (auto& v : values) runner.Add(rule.resourceType(), rule.attributeName(), v);
  EXPECT_TRUE(rule.Check(runner).ok());
  std::vector<std::string> out;
  for (const auto& i : runner.issues()) out.push_back(i.message);
  return out;
}

TEST(CatalogueTest, FullListOrder) {
  const ostrel::RuleList& all = rules::Rules();
  // ASSERT, because the fixed positions read below would be out of bounds in a shorter list.
  ASSERT_EQ(all.size(), 266u);
  std::vector<std::string> names;
  for (const auto& r : all) names.push_back(r->Name());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
            (std::vector<std::string>{"vidozud_linux_virtual_machine_invalid_size",
                                      "vidozud_linux_virtual_machine_scale_set_invalid_sku",
                                      "vidozud_virtual_machine_invalid_vm_size",
                                      "vidozud_windows_virtual_machine_invalid_size",
                                      "vidozud_windows_virtual_machine_scale_set_invalid_sku",
                                      "vidozud_analysis_services_server_invalid_querypool_connection_mode"}));
  EXPECT_EQ(names.back(), "vidozud_windows_virtual_machine_scale_set_invalid_upgrade_mode");
  // The order follows the type names byte by byte, where SQLDatabase precedes SearchService
  // because 'Q' is less than 'e'. By rule name the two would stand the other way round.
  EXPECT_EQ(names[225], "vidozud_sql_database_invalid_create_mode");
  EXPECT_EQ(names[226], "vidozud_search_service_invalid_partition_count");
  // A set drops duplicates, so the same size means that no rule name occurs twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 266u);

  // The full list shares the generated list's records.
  const ostrel::RuleList& generated = rules::apispec::Rules();
  ASSERT_EQ(generated.size(), 261u);
  // Compares addresses, so equal copies would not do. Generated rule 0 stands at position 5, and
  // the last, 260, at 265.
  for (size_t i = 0; i < generated.size(); ++i) EXPECT_EQ(all[i + 5].get(), generated[i].get());
}

TEST(CatalogueTest, GeneratedListIsInByteOrderOfTypeNames) {
  std::vector<std::string> type_names;
  for (const auto& r : rules::apispec::Rules()) {
    const auto& rule = dynamic_cast<const AttributeRule&>(*r);
    // The stored type name must be the one derived from the rule name.
    EXPECT_EQ(rule.TypeName(), rules::apispec::TypeName(rule.Name()));
    // The first "_invalid_" has to begin right where the resource type ends. For
    // vidozud_data_factory_invalid_name that is position 20, the length of vidozud_data_factory.
    EXPECT_EQ(rule.Name().find("_invalid_"), rule.resourceType().size());
    type_names.push_back(rule.TypeName());
  }
  EXPECT_TRUE(std::is_sorted(type_names.begin(), type_names.end()));
  // is_sorted accepts equal neighbours, so uniqueness needs a check of its own.
  EXPECT_EQ(std::set<std::string>(type_names.begin(), type_names.end()).size(), type_names.size());
}

TEST(CatalogueTest, KindsResourceTypesAndPatterns) {
  std::map<rules::apispec::Kind, int> kinds;
  std::vector<std::string_view> types;
  std::set<std::string_view> patterns;
  for (const auto& e : rules::apispec::Catalogue()) {
    ++kinds[e.kind];
    // Adds a type only when it differs from the previous entry's. A resource type whose rules
    // stood in two places would be listed twice, and the comparison with the set below would then
    // fail.
    if (types.empty() || types.back() != e.resourceType) types.push_back(e.resourceType);
    if (e.kind == rules::apispec::Kind::kPattern) {
      patterns.insert(e.pattern);
      // A string_view need not end in a null byte, so pointer and length are passed. Quiet keeps
      // RE2 from logging a bad pattern, which the next line reports instead.
      re2::RE2 re(re2::StringPiece(e.pattern.data(), e.pattern.size()), re2::RE2::Quiet);
      EXPECT_TRUE(re.ok()) << e.pattern << ": " << re.error();
    }
    if (e.kind == rules::apispec::Kind::kEnum) {
      EXPECT_GE(e.values.size(), 1u);
    }
  }
  // Indexing the map creates a zero for a kind that did not occur, so an absent kind fails as 0.
  EXPECT_EQ(kinds[rules::apispec::Kind::kEnum], 145);
  EXPECT_EQ(kinds[rules::apispec::Kind::kPattern], 98);
  EXPECT_EQ(kinds[rules::apispec::Kind::kRange], 13);
  EXPECT_EQ(kinds[rules::apispec::Kind::kMinimum], 5);
  // The 98 pattern rules share 19 distinct patterns.
  EXPECT_EQ(patterns.size(), 19u);
  // The rules of one resource type stand together.
  EXPECT_EQ(types.size(), 139u);
  EXPECT_EQ(std::set<std::string_view>(types.begin(), types.end()).size(), 139u);
  auto pos = [&](std::string_view t) { return std::find(types.begin(), types.end(), t) - types.begin(); };
  // Resource types follow the order of the type names too: after the common VidozudDataFactory,
  // the 'D' of Dataset precedes the 'I' of Invalid. Sorted by resource type, the shorter name
  // would come first.
  EXPECT_LT(pos("vidozud_data_factory_dataset_mysql"), pos("vidozud_data_factory"));
}

TEST(CatalogueTest, RuleConstantsAtTheirEdges) {
  // One step outside each bound fails, and the bounds 10485760 and 524288000 themselves pass.
  EXPECT_EQ(CheckValues<testing_support::FakeRunner::Value>(
                "vidozud_iothub_endpoint_storage_container_invalid_max_chunk_size_in_bytes",
                {int64_t{524288001}, int64_t{10485759}, int64_t{10485760}, int64_t{524288000}}),
            (std::vector<std::string>{"max_chunk_size_in_bytes must be 524288000 or less",
                                      "max_chunk_size_in_bytes must be 10485760 or higher"}));
  // Values are compared as text, so "02" is rejected although "2" is accepted.
  EXPECT_EQ(CheckValues<testing_support::FakeRunner::Value>(
                "vidozud_monitor_scheduled_query_rules_alert_invalid_severity",
                {std::string("2"), std::string("02"), std::string("5")}),
            (std::vector<std::string>{"\"02\" is an invalid value as severity", "\"5\" is an invalid value as severity"}));
  EXPECT_EQ(CheckValues<testing_support::FakeRunner::Value>(
                "vidozud_kubernetes_cluster_node_pool_invalid_vm_size",
                {std::string("Standard_D2_v2_Promo"), std::string("Standard_A0"), std::string("Standard_NV6")}),
            std::vector<std::string>{"\"Standard_A0\" is an invalid value as vm_size"});
  EXPECT_EQ(CheckValues<testing_support::FakeRunner::Value>(
                "vidozud_frontdoor_invalid_backend_pools_send_receive_timeout_seconds", {int64_t{16}, int64_t{15}}),
            std::vector<std::string>{"backend_pools_send_receive_timeout_seconds must be 16 or higher"});
  // The padded text is one group of four and a group of three with "=". Without the padding seven
  // characters remain, and no branch of the pattern can end there.
  EXPECT_EQ(CheckValues<testing_support::FakeRunner::Value>(
                "vidozud_frontdoor_firewall_policy_invalid_custom_block_response_body",
                {std::string("aGVsbG8="), std::string("aGVsbG8")}),
            std::vector<std::string>{
                "\"aGVsbG8\" does not match valid pattern "
                "^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=|[A-Za-z0-9+/]{4})$"});
  // Each number must fit one branch as a whole: 255 fits 25[0-5], 256 fits none, and 010 fails
  // because a number of several digits cannot begin with 0.
  EXPECT_EQ(CheckValues<testing_support::FakeRunner::Value>(
                "vidozud_mysql_firewall_rule_invalid_start_ip_address",
                {std::string("10.0.0.255"), std::string("10.0.0.256"), std::string("010.0.0.1")}),
            (std::vector<std::string>{
                "\"10.0.0.256\" does not match valid pattern "
                "^(([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\\.){3}([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])$",
                "\"010.0.0.1\" does not match valid pattern "
                "^(([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\\.){3}([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])$"}));
  // A hyphen must be followed by a letter or digit: my, -factory and -1 are three valid pieces,
  // while a double hyphen leaves an empty one.
  EXPECT_EQ(CheckValues<testing_support::FakeRunner::Value>(
                "vidozud_data_factory_invalid_name", {std::string("my-factory-1"), std::string("my--factory")}),
            std::vector<std::string>{
                "\"my--factory\" does not match valid pattern ^[A-Za-z0-9]+(?:-[A-Za-z0-9]+)*$"});
}

}  // namespace
