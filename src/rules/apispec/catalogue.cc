// The catalogue of the attribute-value rule family: one row per rule, in the
// order of the generated rule list (ascending byte order of the type names).
// Constants are transcribed exactly from the provider's API definitions;
// docs/rules/ is generated from this table by cmd/gen-rule-docs.
#include "rules/apispec/catalogue.h"

#include <array>

namespace rules::apispec {
namespace {

// The patterns, exactly as stored.
constexpr std::string_view kAlphanumeric = R"re(^[a-zA-Z0-9]+$)re";
// Both anchors matter because PatternRule::Matches looks for the pattern anywhere in the value:
// without them "my pool" would pass on its "my" alone. The + makes an empty name fail, and the
// hyphen stands last in the class so that it is a literal and not a range. Dashes and underscores
// may stand anywhere, so "-pool_" passes.
constexpr std::string_view kAlphanumericDashUnderscore = R"re(^[a-zA-Z0-9_-]+$)re";
// The first character must be a letter or digit; the star lets the rest be empty, so "a" passes,
// "bot." and "a.b-c" pass, and "_bot" and "-bot" fail. The bot resources use it for
// resource_group_name too, which makes them stricter there than rows with kWordDotDashParens: a
// group called "rg(1)" fails here and passes there.
constexpr std::string_view kAlphanumericStartThenDotDashUnderscore = R"re(^[a-zA-Z0-9][a-zA-Z0-9_.-]*$)re";
// In RE2 \w covers only ASCII letters, digits and the underscore, so the separate _ in the class
// adds nothing and a name with an accented letter fails. The leading hyphen is a literal. There is
// no limit on length and no test of the last character: "rg." passes here but fails
// kWordDotDashParensNotEndingInDot. Many resource_group_name rows share this text, so an edit
// changes the check for all of them at once.
constexpr std::string_view kWordDotDashParens = R"re(^[-\w\._\(\)]+$)re";
// Differs from kAlphanumeric in one case only: the star also matches the empty string, so an empty
// registry name raises no issue from this family. "registry1" passes, and "my-registry" fails
// because the class has no hyphen.
constexpr std::string_view kAlphanumericOrEmpty = R"re(^[a-zA-Z0-9]*$)re";
// There is no end anchor, so only the start of the value is tested. The dash group may match zero
// times, which leaves one real demand: the value must begin with a character of the class
// [a-z0-9]. "acct-1" and "acct_1" both pass, the second on "acct" alone; "-acct" and an empty
// value fail. Adding $ would make the Cosmos DB rows flag values they accept today.
constexpr std::string_view kLowerAlphanumericDashSeparatedPrefix = R"re(^[a-z0-9]+(-[a-z0-9]+)*)re";
// Runs of letters and digits joined by single hyphens. Each pass of the group takes one hyphen and
// at least one character after it, so "my-factory-1" passes while "a--b", "-a" and "a-" fail. One
// run is enough, since the group may match zero times. The group is non-capturing because only the
// yes or no of the match is wanted.
constexpr std::string_view kAlphanumericDashSeparated = R"re(^[A-Za-z0-9]+(?:-[A-Za-z0-9]+)*$)re";
// The first character must be an ASCII letter, digit or underscore; after it the negated class
// accepts everything it does not list, including spaces, hyphens and non-ASCII letters. So "my
// data set" passes, "v1.2" fails on the dot and "-set" fails on its first character. In this raw
// string the two backslashes reach RE2 as written and mean one literal backslash; halving them
// would escape the + instead and let backslashes through.
constexpr std::string_view kNoUrlReservedCharacters = R"re(^[A-Za-z0-9_][^<>*#.%&:\\+?/]*$)re";
// Each pass of the group ends in a letter or digit, which is what keeps a dash or underscore from
// ending the value. Runs of separators inside are allowed: in "a_-b" the first class takes "a",
// then one pass takes "_-b". "a" alone passes with zero passes, and "a-" and "_a" fail.
// kAlphanumericDashSeparated is stricter, as it allows one hyphen at a time and no underscore.
constexpr std::string_view kAlphanumericEndsDashUnderscoreInside = R"re(^[a-zA-Z0-9]([_-]*[a-zA-Z0-9])*$)re";
// Whole groups of four characters, then a required last group that may be padded. "TWFuTQ==" takes
// "TWFu" in the repeated part and "TQ==" in the first alternative; "TWE=" ends through the second
// and "TWFu" alone through the third. Because the last group is required, an empty value fails, as
// does unpadded "TQ". The - and _ of the URL-safe alphabet and line breaks are not in the class,
// so wrapped text fails.
constexpr std::string_view kBase64 = R"re(^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=|[A-Za-z0-9+/]{4})$)re";
// Two parts: a possibly empty run from the listed class, then exactly one character that is not a
// dot. "my.rg" passes and "rg." fails; an empty value fails because the second part needs a
// character. The listed class binds every character but the last, for which the only demand is
// that it is no dot. "my rg" fails, since its space is not the last character.
constexpr std::string_view kWordDotDashParensNotEndingInDot = R"re(^[a-zA-Z0-9_\-\(\)\.]*[^\.]$)re";
// Accepts the same values as kAlphanumericDashSeparated by another route: a pass of the group
// takes a hyphen only together with a letter or digit after it, so "a-b" passes and "a--b" and
// "a-" fail. The text stays separate because PatternRule exposes it through pattern(). A plain run
// such as "aaaa" can be split between the parts in many ways; that costs little in RE2, whose
// matching time grows linearly with the input, but would matter in a backtracking engine.
constexpr std::string_view kAlphanumericSingleDashesInside = R"re(^[a-zA-Z0-9]+([-a-zA-Z0-9]?[a-zA-Z0-9])*$)re";
// The count sets the length as well as the characters: 1 to 80. It holds only because of the
// anchors; without them an 81-character name would pass on its first 80. The hyphen comes first in
// the class and is a literal, and it may also begin the value, so "-cache" passes.
constexpr std::string_view kAlphanumericDashUnderscoreUpTo80 = R"re(^[-0-9a-zA-Z_]{1,80}$)re";
// The hyphen after 0-9 follows a finished range, so RE2 reads it as a literal and not as a range
// up to the dot. The class is therefore letters, digits, hyphen, dot and underscore, from 1 to 64
// of them in any order: "route.1" passes, an empty value and one of 65 characters fail. Moving
// characters around in the class could create a real range.
constexpr std::string_view kAlphanumericDotDashUnderscoreUpTo64 = R"re(^[A-Za-z0-9-._]{1,64}$)re";
// Tests characters and length only: "kv" fails with two characters, "kv1" passes, and one of 25
// characters fails. Where hyphens or digits stand is not looked at, so "-kv" and "1--" pass. An
// underscore fails, unlike in kAlphanumericDashUnderscore.
constexpr std::string_view kAlphanumericDash3To24 = R"re(^[a-zA-Z0-9-]{3,24}$)re";
// Two alternatives, because the second needs a separate first and last character and so cannot
// match a single one. It covers lengths 2 to 63: one character, 0 to 61 inside, one at the end.
// "a" passes through the first, "a-b" through the second, and "a-" through neither. The bar binds
// more loosely than the anchors, so each side carries its own ^ and $; dropping one would let that
// side match part of a longer value.
constexpr std::string_view kAlphanumericEndsDashUnderscoreInsideUpTo63 = R"re(^[a-zA-Z0-9]$|^[a-zA-Z0-9][-_a-zA-Z0-9]{0,61}[a-zA-Z0-9]$)re";
constexpr std::string_view kIpv4Address = R"re(^(([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])\.){3}([0-9]|[1-9][0-9]|1[0-9]{2}|2[0-4][0-9]|25[0-5])$)re";
constexpr std::string_view kFourDottedNumbers = R"re(^\d+\.\d+\.\d+\.\d+$)re";
// The path segments are fixed and each name between slashes is [^/]*, which may be empty but
// cannot run into the next segment. Either Network or ClassicNetwork is accepted as the provider.
// The end anchor stops the match at the subnet's own name: a path that goes on below it, such as
// ".../subnets/a/b", fails because of the extra slash, and so does the path of the virtual network
// alone.
constexpr std::string_view kSubnetId = R"re(^/subscriptions/[^/]*/resourceGroups/[^/]*/providers/Microsoft.(ClassicNetwork|Network)/virtualNetworks/[^/]*/subnets/[^/]*$)re";

// The value lists follow the row order of kEntries, and each is named after its rule's type name
// without "Rule", plus "Values". The size in the type must be changed with the list: one value too
// many does not compile, but one too few does, and leaves an empty string_view at the end that
// would join the allowed values. The arrays have static storage, so views of them stay valid for
// the whole run; an EnumRule still holds its own std::string copies.
constexpr std::array<std::string_view, 2> kVidozudAnalysisServicesServerInvalidQuerypoolConnectionModeValues = {
    "All", "ReadOnly",
};
// A separate list from the type values of the same resource, because one rule tests one attribute.
// Both lists of this resource are in lower case, unlike "ReadOnly" above.
constexpr std::array<std::string_view, 2> kVidozudApplicationInsightsAnalyticsItemInvalidScopeValues = {
    "shared", "user",
};
constexpr std::array<std::string_view, 4> kVidozudApplicationInsightsAnalyticsItemInvalidTypeValues = {
    "query", "function", "folder", "recent",
};
constexpr std::array<std::string_view, 2> kVidozudApplicationInsightsWebTestInvalidKindValues = {
    "ping", "multistep",
};
constexpr std::array<std::string_view, 2> kVidozudAutomationAccountInvalidSkuNameValues = {
    "Free", "Basic",
};
// Six whole names, some contained in others: "PowerShell" is the start of "PowerShellWorkflow" and
// the end of "GraphPowerShell". Each form has to be listed in its own right.
constexpr std::array<std::string_view, 6> kVidozudAutomationRunbookInvalidRunbookTypeValues = {
    "Script", "Graph", "PowerShellWorkflow", "PowerShell", "GraphPowerShellWorkflow",
    "GraphPowerShell",
};
// Not interchangeable with the other frequency lists: "OneTime" is only here, while "Year" and
// "NotSpecified" are only in the Data Factory and Logic App lists.
constexpr std::array<std::string_view, 6> kVidozudAutomationScheduleInvalidFrequencyValues = {
    "OneTime", "Day", "Hour", "Week", "Month", "Minute",
};
constexpr std::array<std::string_view, 2> kVidozudBatchAccountInvalidPoolAllocationModeValues = {
    "BatchService", "UserSubscription",
};
constexpr std::array<std::string_view, 2> kVidozudBatchCertificateInvalidFormatValues = {
    "Pfx", "Cer",
};
// Holds the same two values as the list for the bot web app below. They stay separate so that one
// resource type can gain a value without the other accepting it too.
constexpr std::array<std::string_view, 2> kVidozudBotChannelsRegistrationInvalidSkuValues = {
    "F0", "S1",
};
constexpr std::array<std::string_view, 2> kVidozudBotWebAppInvalidSkuValues = {
    "F0", "S1",
};
constexpr std::array<std::string_view, 5> kVidozudCdnEndpointInvalidOptimizationTypeValues = {
    "GeneralWebDelivery", "GeneralMediaStreaming", "VideoOnDemandMediaStreaming",
    "LargeFileDownload", "DynamicSiteAcceleration",
};
// "NotSet" is an ordinary accepted string here. It passes when written out in the configuration
// and is not a marker for a missing attribute.
constexpr std::array<std::string_view, 4> kVidozudCdnEndpointInvalidQuerystringCachingBehaviourValues = {
    "IgnoreQueryString", "BypassCaching", "UseQueryString", "NotSet",
};
// Spelled as level, underscore, provider, but not every combination exists: "Custom" occurs only
// with Verizon, and "Premium_Akamai" is not a value. That is why the combinations are listed one
// by one.
constexpr std::array<std::string_view, 7> kVidozudCdnProfileInvalidSkuValues = {
    "Standard_Verizon", "Premium_Verizon", "Custom_Verizon", "Standard_Akamai",
    "Standard_ChinaCdn", "Standard_Microsoft", "Premium_ChinaCdn",
};
// "IP" is in capitals because the type name writes ip that way: ip_address_type becomes
// IPAddressType. A search for "IpAddressType" finds nothing.
constexpr std::array<std::string_view, 2> kVidozudContainerGroupInvalidIPAddressTypeValues = {
    "Public", "Private",
};
constexpr std::array<std::string_view, 4> kVidozudContainerRegistryInvalidSkuValues = {
    "Classic", "Basic", "Standard", "Premium",
};
// Lower case here, while the other status and state lists in this table write "Enabled" and
// "Disabled". Copying a pair from one of those would change the accepted spelling.
constexpr std::array<std::string_view, 2> kVidozudContainerRegistryWebhookInvalidStatusValues = {
    "enabled", "disabled",
};
constexpr std::array<std::string_view, 3> kVidozudCosmosdbAccountInvalidKindValues = {
    "GlobalDocumentDB", "MongoDB", "Parse",
};
// A list of one is still a full rule: each value other than "Standard" gets an issue. Keeping it
// as an array lets the row have the same form as the other enum rows.
constexpr std::array<std::string_view, 1> kVidozudCosmosdbAccountInvalidOfferTypeValues = {
    "Standard",
};
// Adverbs, unlike the frequency lists: "Monthly" passes here and "Month" does not, and the yearly
// value is "Annually".
constexpr std::array<std::string_view, 4> kVidozudCostManagementExportResourceGroupInvalidRecurrenceTypeValues = {
    "Daily", "Weekly", "Monthly", "Annually",
};
constexpr std::array<std::string_view, 2> kVidozudDataFactoryIntegrationRuntimeManagedInvalidEditionValues = {
    "Standard", "Enterprise",
};
constexpr std::array<std::string_view, 2> kVidozudDataFactoryIntegrationRuntimeManagedInvalidLicenseTypeValues = {
    "BasePrice", "LicenseIncluded",
};
// Equals the Logic App recurrence list without "Second". An edit to one should be weighed for the
// other, as nothing ties them together.
constexpr std::array<std::string_view, 7> kVidozudDataFactoryTriggerScheduleInvalidFrequencyValues = {
    "NotSpecified", "Minute", "Hour", "Day", "Week", "Month", "Year",
};
// After "Consumption" the levels rise from 100 to 500000 hours, with no separators in the numbers.
// Only these steps are accepted: a level in between, such as "Commitment_2000AUHours", is not in
// the list.
constexpr std::array<std::string_view, 9> kVidozudDataLakeAnalyticsAccountInvalidTierValues = {
    "Consumption", "Commitment_100AUHours", "Commitment_500AUHours", "Commitment_1000AUHours",
    "Commitment_5000AUHours", "Commitment_10000AUHours", "Commitment_50000AUHours",
    "Commitment_100000AUHours", "Commitment_500000AUHours",
};
// One of three lists for this resource type with the same pair of values, next to
// firewall_allow_azure_ips and firewall_state. Each attribute has its own rule and so its own rule
// name in the reports.
constexpr std::array<std::string_view, 2> kVidozudDataLakeStoreInvalidEncryptionStateValues = {
    "Enabled", "Disabled",
};
constexpr std::array<std::string_view, 2> kVidozudDataLakeStoreInvalidEncryptionTypeValues = {
    "UserManaged", "ServiceManaged",
};
constexpr std::array<std::string_view, 2> kVidozudDataLakeStoreInvalidFirewallAllowAzureIpsValues = {
    "Enabled", "Disabled",
};
constexpr std::array<std::string_view, 2> kVidozudDataLakeStoreInvalidFirewallStateValues = {
    "Enabled", "Disabled",
};
// The unit changes after 500: the next levels are "Commitment_1PB" and "Commitment_5PB", so a
// spelling such as "Commitment_1000TB" is not accepted. The analytics account's tier list has the
// same prefix but counts hours, and shares only "Consumption".
constexpr std::array<std::string_view, 7> kVidozudDataLakeStoreInvalidTierValues = {
    "Consumption", "Commitment_1TB", "Commitment_10TB", "Commitment_100TB", "Commitment_500TB",
    "Commitment_1PB", "Commitment_5PB",
};
// The source platform is "SQL" and the target platform below is "SQLDB"; only "Unknown" is common
// to both, so a value moved from one attribute to the other is reported.
constexpr std::array<std::string_view, 2> kVidozudDatabaseMigrationProjectInvalidSourcePlatformValues = {
    "SQL", "Unknown",
};
constexpr std::array<std::string_view, 2> kVidozudDatabaseMigrationProjectInvalidTargetPlatformValues = {
    "SQLDB", "Unknown",
};
constexpr std::array<std::string_view, 3> kVidozudDedicatedHostInvalidLicenseTypeValues = {
    "None", "Windows_Server_Hybrid", "Windows_Server_Perpetual",
};
constexpr std::array<std::string_view, 2> kVidozudDevTestPolicyInvalidEvaluatorTypeValues = {
    "AllowedValuesPolicy", "MaxValuePolicy",
};
// The one row for an attribute called name that is an enumeration; the other name rows test a
// pattern. A policy's name must be one of these eight, and a freely chosen name gets an issue.
constexpr std::array<std::string_view, 8> kVidozudDevTestPolicyInvalidNameValues = {
    "UserOwnedLabVmCount", "UserOwnedLabPremiumVmCount", "LabVmCount", "LabPremiumVmCount",
    "LabVmSize", "GalleryImage", "UserOwnedLabVmCountInSubnet", "LabTargetCost",
};
constexpr std::array<std::string_view, 2> kVidozudDevTestScheduleInvalidStatusValues = {
    "Enabled", "Disabled",
};
// Another list of one value. "S1" also occurs in the bot lists, but "F0", which they accept, is
// reported here.
constexpr std::array<std::string_view, 1> kVidozudDevspaceControllerInvalidSkuNameValues = {
    "S1",
};
// Differs from the event subscription's list below in one value: "CustomEventSchema" here,
// "CustomInputSchema" there. The other two are the same, which makes the difference easy to lose
// when copying.
constexpr std::array<std::string_view, 3> kVidozudEventgridDomainInvalidInputSchemaValues = {
    "EventGridSchema", "CustomEventSchema", "CloudEventSchemaV1_0",
};
constexpr std::array<std::string_view, 3> kVidozudEventgridEventSubscriptionInvalidEventDeliverySchemaValues = {
    "EventGridSchema", "CustomInputSchema", "CloudEventSchemaV1_0",
};
// Two levels only. "Premium", accepted for a Service Bus namespace, is reported for an Event Hubs
// namespace.
constexpr std::array<std::string_view, 2> kVidozudEventhubNamespaceInvalidSkuValues = {
    "Basic", "Standard",
};
constexpr std::array<std::string_view, 3> kVidozudExpressRouteCircuitPeeringInvalidPeeringTypeValues = {
    "AzurePublicPeering", "AzurePrivatePeering", "MicrosoftPeering",
};
constexpr std::array<std::string_view, 2> kVidozudFirewallApplicationRuleCollectionInvalidActionValues = {
    "Allow", "Deny",
};
// The NAT collection has its own actions. "Allow" and "Deny", which the application and network
// collections take, are reported here, and the reverse holds for "Snat" and "Dnat" there.
constexpr std::array<std::string_view, 2> kVidozudFirewallNatRuleCollectionInvalidActionValues = {
    "Snat", "Dnat",
};
constexpr std::array<std::string_view, 2> kVidozudFirewallNetworkRuleCollectionInvalidActionValues = {
    "Allow", "Deny",
};
constexpr std::array<std::string_view, 2> kVidozudFrontdoorFirewallPolicyInvalidModeValues = {
    "Prevention", "Detection",
};
// First of eight HDInsight cluster types with the same two tiers. Each has its own array and row,
// so a tier added to one cluster type is not accepted for the other seven until their lists are
// changed too.
constexpr std::array<std::string_view, 2> kVidozudHdinsightHadoopClusterInvalidTierValues = {
    "Standard", "Premium",
};
constexpr std::array<std::string_view, 2> kVidozudHdinsightHbaseClusterInvalidTierValues = {
    "Standard", "Premium",
};
constexpr std::array<std::string_view, 2> kVidozudHdinsightInteractiveQueryClusterInvalidTierValues = {
    "Standard", "Premium",
};
constexpr std::array<std::string_view, 2> kVidozudHdinsightKafkaClusterInvalidTierValues = {
    "Standard", "Premium",
};
constexpr std::array<std::string_view, 2> kVidozudHdinsightMlServicesClusterInvalidTierValues = {
    "Standard", "Premium",
};
constexpr std::array<std::string_view, 2> kVidozudHdinsightRserverClusterInvalidTierValues = {
    "Standard", "Premium",
};
constexpr std::array<std::string_view, 2> kVidozudHdinsightSparkClusterInvalidTierValues = {
    "Standard", "Premium",
};
constexpr std::array<std::string_view, 2> kVidozudHdinsightStormClusterInvalidTierValues = {
    "Standard", "Premium",
};
// Mixed case inside one list: "fhir" is in lower case, while the suffixes "Stu3" and "R4" begin
// with a capital. The plain "fhir" is a value of its own beside the two suffixed ones.
constexpr std::array<std::string_view, 3> kVidozudHealthcareServiceInvalidKindValues = {
    "fhir", "fhir-Stu3", "fhir-R4",
};
constexpr std::array<std::string_view, 2> kVidozudImageInvalidHyperVGenerationValues = {
    "V1", "V2",
};
constexpr std::array<std::string_view, 5> kVidozudIotcentralApplicationInvalidSkuValues = {
    "F1", "S1", "ST0", "ST1", "ST2",
};
// "Avro" is in mixed case and "JSON" in capitals. The Kusto data connection's formats below write
// "AVRO", so the two lists do not agree on that spelling.
constexpr std::array<std::string_view, 3> kVidozudIothubEndpointStorageContainerInvalidEncodingValues = {
    "Avro", "AvroDeflate", "JSON",
};
// "Invalid" is an accepted source, not a marker of an error: a route that states it passes this
// rule. It has nothing to do with the "_invalid_" in rule names.
constexpr std::array<std::string_view, 5> kVidozudIothubRouteInvalidSourceValues = {
    "Invalid", "DeviceMessages", "TwinChangeEvents", "DeviceLifecycleEvents",
    "DeviceJobLifecycleEvents",
};
// Lower case, unlike the "Standard" and "Premium" of most other level lists, such as the container
// registry's.
constexpr std::array<std::string_view, 2> kVidozudKeyVaultInvalidSkuNameValues = {
    "standard", "premium",
};
// The three P- curves have a hyphen and "SECP256K1" has none, so "P256" is not accepted. This rule
// does not look at key_type: a curve given with an RSA key type is not its concern.
constexpr std::array<std::string_view, 4> kVidozudKeyVaultKeyInvalidCurveValues = {
    "P-256", "P-384", "P-521", "SECP256K1",
};
// "oct" is the only value in lower case. The "-HSM" forms exist for EC and RSA only and are listed
// beside the plain ones.
constexpr std::array<std::string_view, 5> kVidozudKeyVaultKeyInvalidKeyTypeValues = {
    "EC", "EC-HSM", "RSA", "RSA-HSM", "oct",
};
// os is written in capitals in the type name, hence OSType. The managed disk and shared image
// lists hold the same two values in the opposite order.
constexpr std::array<std::string_view, 2> kVidozudKubernetesClusterNodePoolInvalidOSTypeValues = {
    "Linux", "Windows",
};
// Sorted by bytes, not by number: "Standard_A10" comes before "Standard_A2", and "Standard_A1_v2"
// after "Standard_A11", because digits sort before the underscore. A hyphen sorts before both, so
// "Standard_DS13-2_v2" precedes "Standard_DS13_v2". Put a new size in its place by that order and
// raise the count of 174; if the count is raised without a new value, the array ends in an empty
// entry.
constexpr std::array<std::string_view, 174> kVidozudKubernetesClusterNodePoolInvalidVMSizeValues = {
    "Standard_A1", "Standard_A10", "Standard_A11", "Standard_A1_v2", "Standard_A2",
    "Standard_A2_v2", "Standard_A2m_v2", "Standard_A3", "Standard_A4", "Standard_A4_v2",
    "Standard_A4m_v2", "Standard_A5", "Standard_A6", "Standard_A7", "Standard_A8",
    "Standard_A8_v2", "Standard_A8m_v2", "Standard_A9", "Standard_B2ms", "Standard_B2s",
    "Standard_B4ms", "Standard_B8ms", "Standard_D1", "Standard_D11", "Standard_D11_v2",
    "Standard_D11_v2_Promo", "Standard_D12", "Standard_D12_v2", "Standard_D12_v2_Promo",
    "Standard_D13", "Standard_D13_v2", "Standard_D13_v2_Promo", "Standard_D14", "Standard_D14_v2",
    "Standard_D14_v2_Promo", "Standard_D15_v2", "Standard_D16_v3", "Standard_D16s_v3",
    "Standard_D1_v2", "Standard_D2", "Standard_D2_v2", "Standard_D2_v2_Promo", "Standard_D2_v3",
    "Standard_D2s_v3", "Standard_D3", "Standard_D32_v3", "Standard_D32s_v3", "Standard_D3_v2",
    "Standard_D3_v2_Promo", "Standard_D4", "Standard_D4_v2", "Standard_D4_v2_Promo",
    "Standard_D4_v3", "Standard_D4s_v3", "Standard_D5_v2", "Standard_D5_v2_Promo",
    "Standard_D64_v3", "Standard_D64s_v3", "Standard_D8_v3", "Standard_D8s_v3", "Standard_DS1",
    "Standard_DS11", "Standard_DS11_v2", "Standard_DS11_v2_Promo", "Standard_DS12",
    "Standard_DS12_v2", "Standard_DS12_v2_Promo", "Standard_DS13", "Standard_DS13-2_v2",
    "Standard_DS13-4_v2", "Standard_DS13_v2", "Standard_DS13_v2_Promo", "Standard_DS14",
    "Standard_DS14-4_v2", "Standard_DS14-8_v2", "Standard_DS14_v2", "Standard_DS14_v2_Promo",
    "Standard_DS15_v2", "Standard_DS1_v2", "Standard_DS2", "Standard_DS2_v2",
    "Standard_DS2_v2_Promo", "Standard_DS3", "Standard_DS3_v2", "Standard_DS3_v2_Promo",
    "Standard_DS4", "Standard_DS4_v2", "Standard_DS4_v2_Promo", "Standard_DS5_v2",
    "Standard_DS5_v2_Promo", "Standard_E16_v3", "Standard_E16s_v3", "Standard_E2_v3",
    "Standard_E2s_v3", "Standard_E32-16s_v3", "Standard_E32-8s_v3", "Standard_E32_v3",
    "Standard_E32s_v3", "Standard_E4_v3", "Standard_E4s_v3", "Standard_E64-16s_v3",
    "Standard_E64-32s_v3", "Standard_E64_v3", "Standard_E64s_v3", "Standard_E8_v3",
    "Standard_E8s_v3", "Standard_F1", "Standard_F16", "Standard_F16s", "Standard_F16s_v2",
    "Standard_F1s", "Standard_F2", "Standard_F2s", "Standard_F2s_v2", "Standard_F32s_v2",
    "Standard_F4", "Standard_F4s", "Standard_F4s_v2", "Standard_F64s_v2", "Standard_F72s_v2",
    "Standard_F8", "Standard_F8s", "Standard_F8s_v2", "Standard_G1", "Standard_G2", "Standard_G3",
    "Standard_G4", "Standard_G5", "Standard_GS1", "Standard_GS2", "Standard_GS3", "Standard_GS4",
    "Standard_GS4-4", "Standard_GS4-8", "Standard_GS5", "Standard_GS5-16", "Standard_GS5-8",
    "Standard_H16", "Standard_H16m", "Standard_H16mr", "Standard_H16r", "Standard_H8",
    "Standard_H8m", "Standard_L16s", "Standard_L32s", "Standard_L4s", "Standard_L8s",
    "Standard_M128-32ms", "Standard_M128-64ms", "Standard_M128ms", "Standard_M128s",
    "Standard_M64-16ms", "Standard_M64-32ms", "Standard_M64ms", "Standard_M64s", "Standard_NC12",
    "Standard_NC12s_v2", "Standard_NC12s_v3", "Standard_NC24", "Standard_NC24r",
    "Standard_NC24rs_v2", "Standard_NC24rs_v3", "Standard_NC24s_v2", "Standard_NC24s_v3",
    "Standard_NC6", "Standard_NC6s_v2", "Standard_NC6s_v3", "Standard_ND12s", "Standard_ND24rs",
    "Standard_ND24s", "Standard_ND6s", "Standard_NV12", "Standard_NV24", "Standard_NV6",
};
// "UnrestrictedViewers" is plural and "Viewer" singular, so "Viewers" is not accepted. "User" is
// also in the type list below, where it belongs to a different attribute.
constexpr std::array<std::string_view, 6> kVidozudKustoDatabasePrincipalInvalidRoleValues = {
    "Admin", "Ingestor", "Monitor", "User", "UnrestrictedViewers", "Viewer",
};
constexpr std::array<std::string_view, 3> kVidozudKustoDatabasePrincipalInvalidTypeValues = {
    "App", "Group", "User",
};
// All in capitals, and with three JSON forms and two TSV forms side by side: "JSON", "MULTIJSON"
// and "SINGLEJSON", then "TSV" and "TSVE". Each is a value of its own.
constexpr std::array<std::string_view, 14> kVidozudKustoEventhubDataConnectionInvalidDataFormatValues = {
    "MULTIJSON", "JSON", "CSV", "TSV", "SCSV", "SOHSV", "PSV", "TXT", "RAW", "SINGLEJSON", "AVRO",
    "TSVE", "PARQUET", "ORC",
};
constexpr std::array<std::string_view, 2> kVidozudLbInvalidSkuValues = {
    "Basic", "Standard",
};
// The load balancer lists spell the catch-all protocol "All"; the network security rule's list
// spells it "*". Neither accepts the other's form.
constexpr std::array<std::string_view, 3> kVidozudLbNatPoolInvalidProtocolValues = {
    "Udp", "Tcp", "All",
};
constexpr std::array<std::string_view, 3> kVidozudLbNatRuleInvalidProtocolValues = {
    "Udp", "Tcp", "All",
};
constexpr std::array<std::string_view, 3> kVidozudLbOutboundRuleInvalidProtocolValues = {
    "Tcp", "Udp", "All",
};
// A probe takes other protocols than the rules of the same load balancer: "Http" and "Https" are
// only here, and "Udp" and "All" are missing.
constexpr std::array<std::string_view, 3> kVidozudLbProbeInvalidProtocolValues = {
    "Http", "Tcp", "Https",
};
// "SourceIP" is the beginning of "SourceIPProtocol", and both are full values.
constexpr std::array<std::string_view, 3> kVidozudLbRuleInvalidLoadDistributionValues = {
    "Default", "SourceIP", "SourceIPProtocol",
};
constexpr std::array<std::string_view, 3> kVidozudLbRuleInvalidProtocolValues = {
    "Udp", "Tcp", "All",
};
constexpr std::array<std::string_view, 2> kVidozudLinuxVirtualMachineInvalidEvictionPolicyValues = {
    "Deallocate", "Delete",
};
// "Low" and "Spot" are both accepted. The same three priorities are repeated for the Linux scale
// set, the Windows machine and scale set, and the older-style vidozud_virtual_machine_scale_set,
// each in its own array.
constexpr std::array<std::string_view, 3> kVidozudLinuxVirtualMachineInvalidPriorityValues = {
    "Regular", "Low", "Spot",
};
constexpr std::array<std::string_view, 2> kVidozudLinuxVirtualMachineScaleSetInvalidEvictionPolicyValues = {
    "Deallocate", "Delete",
};
constexpr std::array<std::string_view, 3> kVidozudLinuxVirtualMachineScaleSetInvalidPriorityValues = {
    "Regular", "Low", "Spot",
};
// The attribute is upgrade_mode here and for Windows scale sets, but upgrade_policy_mode for
// vidozud_virtual_machine_scale_set, although the values are the same.
constexpr std::array<std::string_view, 3> kVidozudLinuxVirtualMachineScaleSetInvalidUpgradeModeValues = {
    "Automatic", "Manual", "Rolling",
};
// The widest of the frequency lists, and the only one with "Second".
constexpr std::array<std::string_view, 8> kVidozudLogicAppTriggerRecurrenceInvalidFrequencyValues = {
    "NotSpecified", "Second", "Minute", "Hour", "Day", "Week", "Month", "Year",
};
constexpr std::array<std::string_view, 4> kVidozudMaintenanceConfigurationInvalidScopeValues = {
    "All", "Host", "Resource", "InResource",
};
// "CanNotDelete" has a capital N in the middle; "CannotDelete" is a different string and is not
// listed.
constexpr std::array<std::string_view, 3> kVidozudManagedApplicationDefinitionInvalidLockLevelValues = {
    "CanNotDelete", "ReadOnly", "None",
};
// The same seven values as the snapshot's create_option. A data disk attachment has an attribute
// of that name too, but accepts only "FromImage", "Empty" and "Attach".
constexpr std::array<std::string_view, 7> kVidozudManagedDiskInvalidCreateOptionValues = {
    "Empty", "Attach", "FromImage", "Import", "Copy", "Restore", "Upload",
};
constexpr std::array<std::string_view, 2> kVidozudManagedDiskInvalidOSTypeValues = {
    "Windows", "Linux",
};
constexpr std::array<std::string_view, 4> kVidozudManagedDiskInvalidStorageAccountTypeValues = {
    "Standard_LRS", "Premium_LRS", "StandardSSD_LRS", "UltraSSD_LRS",
};
// The setting is a word and not a boolean: "true" is not in the list. The MySQL and PostgreSQL
// servers repeat this pair in arrays of their own.
constexpr std::array<std::string_view, 2> kVidozudMariadbServerInvalidSslEnforcementValues = {
    "Enabled", "Disabled",
};
constexpr std::array<std::string_view, 2> kVidozudMariadbServerInvalidVersionValues = {
    "5.6", "5.7",
};
// The digits are strings because an enum row holds strings. A range row from 0 to 4 would be the
// numeric form, but the type and messages of the rule would change with the kind.
constexpr std::array<std::string_view, 5> kVidozudMonitorScheduledQueryRulesAlertInvalidSeverityValues = {
    "0", "1", "2", "3", "4",
};
// sql is written in capitals in type names, which gives SQLConnectivityType here and
// SQLLicenseType below.
constexpr std::array<std::string_view, 3> kVidozudMssqlVirtualMachineInvalidSQLConnectivityTypeValues = {
    "LOCAL", "PRIVATE", "PUBLIC",
};
constexpr std::array<std::string_view, 3> kVidozudMssqlVirtualMachineInvalidSQLLicenseTypeValues = {
    "PAYG", "AHUB", "DR",
};
constexpr std::array<std::string_view, 2> kVidozudMysqlServerInvalidSslEnforcementValues = {
    "Enabled", "Disabled",
};
// One value more than the MariaDB list: "8.0" passes for a MySQL server and is reported for a
// MariaDB server.
constexpr std::array<std::string_view, 3> kVidozudMysqlServerInvalidVersionValues = {
    "5.6", "5.7", "8.0",
};
constexpr std::array<std::string_view, 1> kVidozudNatGatewayInvalidSkuNameValues = {
    "Standard",
};
constexpr std::array<std::string_view, 3> kVidozudNetappPoolInvalidServiceLevelValues = {
    "Standard", "Premium", "Ultra",
};
constexpr std::array<std::string_view, 3> kVidozudNetappVolumeInvalidServiceLevelValues = {
    "Standard", "Premium", "Ultra",
};
constexpr std::array<std::string_view, 2> kVidozudNetworkSecurityRuleInvalidAccessValues = {
    "Allow", "Deny",
};
constexpr std::array<std::string_view, 2> kVidozudNetworkSecurityRuleInvalidDirectionValues = {
    "Inbound", "Outbound",
};
// The "*" is a literal value, not a pattern: it accepts an asterisk as the protocol and nothing
// more. "All" is not in the list, unlike for the load balancer.
constexpr std::array<std::string_view, 6> kVidozudNetworkSecurityRuleInvalidProtocolValues = {
    "Tcp", "Udp", "Icmp", "Esp", "*", "Ah",
};
constexpr std::array<std::string_view, 2> kVidozudNotificationHubNamespaceInvalidNamespaceTypeValues = {
    "Messaging", "NotificationHub",
};
constexpr std::array<std::string_view, 3> kVidozudNotificationHubNamespaceInvalidSkuNameValues = {
    "Free", "Basic", "Standard",
};
constexpr std::array<std::string_view, 2> kVidozudPostgresqlServerInvalidSslEnforcementValues = {
    "Enabled", "Disabled",
};
// Versions are kept as text, which lets "10" and "10.0" be two entries; as numbers they would be
// one. "10.1" is not listed and gets an issue, even though it lies between listed versions.
constexpr std::array<std::string_view, 6> kVidozudPostgresqlServerInvalidVersionValues = {
    "9.5", "9.6", "10", "10.0", "10.2", "11",
};
constexpr std::array<std::string_view, 2> kVidozudPublicIPInvalidSkuValues = {
    "Basic", "Standard",
};
// A prefix has only "Standard", so "Basic" passes for a public address and is reported for a
// prefix.
constexpr std::array<std::string_view, 1> kVidozudPublicIPPrefixInvalidSkuValues = {
    "Standard",
};
constexpr std::array<std::string_view, 2> kVidozudRecoveryServicesVaultInvalidSkuValues = {
    "Standard", "RS0",
};
// Whole one-letter values. This rule and the one for sku_name each look at their own attribute, so
// a family that does not go with the chosen level is not noticed by either.
constexpr std::array<std::string_view, 2> kVidozudRedisCacheInvalidFamilyValues = {
    "C", "P",
};
// tls is written in capitals in the type name, hence MinimumTLSVersion. The versions are text with
// their minor number, so "1" is not accepted in place of "1.0".
constexpr std::array<std::string_view, 3> kVidozudRedisCacheInvalidMinimumTLSVersionValues = {
    "1.0", "1.1", "1.2",
};
constexpr std::array<std::string_view, 3> kVidozudRedisCacheInvalidSkuNameValues = {
    "Basic", "Standard", "Premium",
};
constexpr std::array<std::string_view, 1> kVidozudRelayNamespaceInvalidSkuNameValues = {
    "Standard",
};
constexpr std::array<std::string_view, 5> kVidozudRouteInvalidNextHopTypeValues = {
    "VirtualNetworkGateway", "VnetLocal", "Internet", "VirtualAppliance", "None",
};
// This list stands before the search service's because of the capitals in the type name:
// "VidozudSQL..." sorts before "VidozudSearch...", as a capital Q has a lower byte value than a
// small e. Sorting by resource type name would put them the other way round.
constexpr std::array<std::string_view, 10> kVidozudSQLDatabaseInvalidCreateModeValues = {
    "Default", "Copy", "Secondary", "OnlineSecondary", "PointInTimeRestore", "Restore",
    "Recovery", "RestoreExternalBackup", "RestoreExternalBackupSecondary",
    "RestoreLongTermRetentionBackup",
};
// Lower case throughout, with digits joined directly in "standard2" and "standard3" but
// underscores in the storage-optimized names. The partition and replica counts of this resource
// are separate range rows, which do not look at the level chosen here.
constexpr std::array<std::string_view, 7> kVidozudSearchServiceInvalidSkuValues = {
    "free", "basic", "standard", "standard2", "standard3", "storage_optimized_l1",
    "storage_optimized_l2",
};
// The only list whose values contain spaces; each is one complete name. "Azure Security Center" is
// also the start of "Azure Security Center for IoT", and both are needed as separate entries.
constexpr std::array<std::string_view, 7> kVidozudSentinelAlertRuleMsSecurityIncidentInvalidProductFilterValues = {
    "Microsoft Cloud App Security", "Azure Security Center", "Azure Advanced Threat Protection",
    "Azure Active Directory Identity Protection", "Azure Security Center for IoT",
    "Office 365 Advanced Threat Protection", "Microsoft Defender Advanced Threat Protection",
};
constexpr std::array<std::string_view, 5> kVidozudServiceFabricClusterInvalidReliabilityLevelValues = {
    "None", "Bronze", "Silver", "Gold", "Platinum",
};
// Has no "Rolling", which the scale sets' upgrade lists accept beside these two.
constexpr std::array<std::string_view, 2> kVidozudServiceFabricClusterInvalidUpgradeModeValues = {
    "Automatic", "Manual",
};
constexpr std::array<std::string_view, 3> kVidozudServicebusNamespaceInvalidSkuValues = {
    "Basic", "Standard", "Premium",
};
constexpr std::array<std::string_view, 2> kVidozudServicebusSubscriptionRuleInvalidFilterTypeValues = {
    "SqlFilter", "CorrelationFilter",
};
// Includes passing states such as "Creating" and "Deleting" as well as lasting ones. The rule
// tests only that the word is known, not that it makes sense to set it.
constexpr std::array<std::string_view, 9> kVidozudServicebusTopicInvalidStatusValues = {
    "Active", "Disabled", "Restoring", "SendDisabled", "ReceiveDisabled", "Creating", "Deleting",
    "Renaming", "Unknown",
};
constexpr std::array<std::string_view, 2> kVidozudSharedImageInvalidOSTypeValues = {
    "Windows", "Linux",
};
constexpr std::array<std::string_view, 7> kVidozudSnapshotInvalidCreateOptionValues = {
    "Empty", "Attach", "FromImage", "Import", "Copy", "Restore", "Upload",
};
constexpr std::array<std::string_view, 2> kVidozudStorageAccountInvalidAccessTierValues = {
    "Hot", "Cool",
};
constexpr std::array<std::string_view, 5> kVidozudStorageAccountInvalidAccountKindValues = {
    "Storage", "StorageV2", "BlobStorage", "FileStorage", "BlockBlobStorage",
};
constexpr std::array<std::string_view, 2> kVidozudStorageAccountNetworkRulesInvalidDefaultActionValues = {
    "Allow", "Deny",
};
constexpr std::array<std::string_view, 1> kVidozudStreamAnalyticsJobInvalidCompatibilityLevelValues = {
    "1.0",
};
// "Drop" is shared with the output error policy below, but the other choice is "Adjust" here and
// "Stop" there.
constexpr std::array<std::string_view, 2> kVidozudStreamAnalyticsJobInvalidEventsOutOfOrderPolicyValues = {
    "Adjust", "Drop",
};
constexpr std::array<std::string_view, 2> kVidozudStreamAnalyticsJobInvalidOutputErrorPolicyValues = {
    "Stop", "Drop",
};
constexpr std::array<std::string_view, 2> kVidozudTemplateDeploymentInvalidDeploymentModeValues = {
    "Incremental", "Complete",
};
constexpr std::array<std::string_view, 2> kVidozudTrafficManagerEndpointInvalidEndpointStatusValues = {
    "Enabled", "Disabled",
};
constexpr std::array<std::string_view, 2> kVidozudTrafficManagerProfileInvalidProfileStatusValues = {
    "Enabled", "Disabled",
};
constexpr std::array<std::string_view, 6> kVidozudTrafficManagerProfileInvalidTrafficRoutingMethodValues = {
    "Performance", "Priority", "Weighted", "Geographic", "MultiValue", "Subnet",
};
constexpr std::array<std::string_view, 3> kVidozudVirtualMachineDataDiskAttachmentInvalidCachingValues = {
    "None", "ReadOnly", "ReadWrite",
};
// A subset of the create options of managed disks: "Copy", "Import", "Restore" and "Upload" pass
// there and are reported here.
constexpr std::array<std::string_view, 3> kVidozudVirtualMachineDataDiskAttachmentInvalidCreateOptionValues = {
    "FromImage", "Empty", "Attach",
};
constexpr std::array<std::string_view, 2> kVidozudVirtualMachineScaleSetInvalidEvictionPolicyValues = {
    "Deallocate", "Delete",
};
constexpr std::array<std::string_view, 3> kVidozudVirtualMachineScaleSetInvalidPriorityValues = {
    "Regular", "Low", "Spot",
};
constexpr std::array<std::string_view, 3> kVidozudVirtualMachineScaleSetInvalidUpgradePolicyModeValues = {
    "Automatic", "Manual", "Rolling",
};
constexpr std::array<std::string_view, 2> kVidozudVirtualNetworkGatewayConnectionInvalidConnectionProtocolValues = {
    "IKEv2", "IKEv1",
};
// Capitals differ from the gateway's own type list: "VPNClient" here, "Vpn" there. "ExpressRoute"
// is the only value found in both.
constexpr std::array<std::string_view, 4> kVidozudVirtualNetworkGatewayConnectionInvalidTypeValues = {
    "IPsec", "Vnet2Vnet", "ExpressRoute", "VPNClient",
};
constexpr std::array<std::string_view, 3> kVidozudVirtualNetworkGatewayInvalidGenerationValues = {
    "None", "Generation1", "Generation2",
};
// The VpnGw levels 1 to 5 exist with and without the "AZ" suffix, while the ErGw levels 1 to 3
// exist only with it, so "ErGw1" is not accepted.
constexpr std::array<std::string_view, 17> kVidozudVirtualNetworkGatewayInvalidSkuValues = {
    "Basic", "HighPerformance", "Standard", "UltraPerformance", "VpnGw1", "VpnGw2", "VpnGw3",
    "VpnGw4", "VpnGw5", "VpnGw1AZ", "VpnGw2AZ", "VpnGw3AZ", "VpnGw4AZ", "VpnGw5AZ", "ErGw1AZ",
    "ErGw2AZ", "ErGw3AZ",
};
constexpr std::array<std::string_view, 3> kVidozudVirtualNetworkGatewayInvalidTypeValues = {
    "Vpn", "ExpressRoute", "LocalGateway",
};
constexpr std::array<std::string_view, 2> kVidozudVirtualNetworkGatewayInvalidVpnTypeValues = {
    "PolicyBased", "RouteBased",
};
constexpr std::array<std::string_view, 4> kVidozudVirtualWanInvalidOffice365LocalBreakoutCategoryValues = {
    "Optimize", "OptimizeAndAllow", "All", "None",
};
// The Windows lists from here on hold the same values as their Linux counterparts but share no
// storage, so a change for one system has to be repeated for the other.
constexpr std::array<std::string_view, 2> kVidozudWindowsVirtualMachineInvalidEvictionPolicyValues = {
    "Deallocate", "Delete",
};
constexpr std::array<std::string_view, 3> kVidozudWindowsVirtualMachineInvalidPriorityValues = {
    "Regular", "Low", "Spot",
};
constexpr std::array<std::string_view, 2> kVidozudWindowsVirtualMachineScaleSetInvalidEvictionPolicyValues = {
    "Deallocate", "Delete",
};
constexpr std::array<std::string_view, 3> kVidozudWindowsVirtualMachineScaleSetInvalidPriorityValues = {
    "Regular", "Low", "Spot",
};
constexpr std::array<std::string_view, 3> kVidozudWindowsVirtualMachineScaleSetInvalidUpgradeModeValues = {
    "Automatic", "Manual", "Rolling",
};

// The kind decides which of the last four fields count: a value list, a pattern text, then the
// lower and upper bound. The rest are fillers, so the closing 0 of a minimum row is no upper
// limit, while {0, 0} on platform_fault_domain is a real minimum of 0. RangeRule's constructor
// takes max before min, the reverse of this order. Rows sort by type name, not resource name:
// vidozud_data_factory follows its integration runtime rows because "Int" sorts before "Inv".
constexpr CatalogueEntry kEntries[] = {
    {"vidozud_analysis_services_server", "querypool_connection_mode", Kind::kEnum, kVidozudAnalysisServicesServerInvalidQuerypoolConnectionModeValues, {}, 0, 0},
    {"vidozud_application_insights_analytics_item", "scope", Kind::kEnum, kVidozudApplicationInsightsAnalyticsItemInvalidScopeValues, {}, 0, 0},
    {"vidozud_application_insights_analytics_item", "type", Kind::kEnum, kVidozudApplicationInsightsAnalyticsItemInvalidTypeValues, {}, 0, 0},
    {"vidozud_application_insights_web_test", "kind", Kind::kEnum, kVidozudApplicationInsightsWebTestInvalidKindValues, {}, 0, 0},
    {"vidozud_automation_account", "sku_name", Kind::kEnum, kVidozudAutomationAccountInvalidSkuNameValues, {}, 0, 0},
    {"vidozud_automation_runbook", "runbook_type", Kind::kEnum, kVidozudAutomationRunbookInvalidRunbookTypeValues, {}, 0, 0},
    {"vidozud_automation_schedule", "frequency", Kind::kEnum, kVidozudAutomationScheduleInvalidFrequencyValues, {}, 0, 0},
    {"vidozud_batch_account", "name", Kind::kPattern, {}, kAlphanumeric, 0, 0},
    {"vidozud_batch_account", "pool_allocation_mode", Kind::kEnum, kVidozudBatchAccountInvalidPoolAllocationModeValues, {}, 0, 0},
    {"vidozud_batch_application", "account_name", Kind::kPattern, {}, kAlphanumeric, 0, 0},
    {"vidozud_batch_application", "name", Kind::kPattern, {}, kAlphanumericDashUnderscore, 0, 0},
    {"vidozud_batch_certificate", "account_name", Kind::kPattern, {}, kAlphanumeric, 0, 0},
    {"vidozud_batch_certificate", "format", Kind::kEnum, kVidozudBatchCertificateInvalidFormatValues, {}, 0, 0},
    {"vidozud_batch_pool", "account_name", Kind::kPattern, {}, kAlphanumeric, 0, 0},
    {"vidozud_batch_pool", "name", Kind::kPattern, {}, kAlphanumericDashUnderscore, 0, 0},
    {"vidozud_bot_channel_directline", "bot_name", Kind::kPattern, {}, kAlphanumericStartThenDotDashUnderscore, 0, 0},
    {"vidozud_bot_channel_directline", "resource_group_name", Kind::kPattern, {}, kAlphanumericStartThenDotDashUnderscore, 0, 0},
    {"vidozud_bot_channel_email", "bot_name", Kind::kPattern, {}, kAlphanumericStartThenDotDashUnderscore, 0, 0},
    {"vidozud_bot_channel_email", "resource_group_name", Kind::kPattern, {}, kAlphanumericStartThenDotDashUnderscore, 0, 0},
    {"vidozud_bot_channel_ms_teams", "bot_name", Kind::kPattern, {}, kAlphanumericStartThenDotDashUnderscore, 0, 0},
    {"vidozud_bot_channel_ms_teams", "resource_group_name", Kind::kPattern, {}, kAlphanumericStartThenDotDashUnderscore, 0, 0},
    {"vidozud_bot_channel_slack", "bot_name", Kind::kPattern, {}, kAlphanumericStartThenDotDashUnderscore, 0, 0},
    {"vidozud_bot_channel_slack", "resource_group_name", Kind::kPattern, {}, kAlphanumericStartThenDotDashUnderscore, 0, 0},
    {"vidozud_bot_channels_registration", "resource_group_name", Kind::kPattern, {}, kAlphanumericStartThenDotDashUnderscore, 0, 0},
    {"vidozud_bot_channels_registration", "sku", Kind::kEnum, kVidozudBotChannelsRegistrationInvalidSkuValues, {}, 0, 0},
    {"vidozud_bot_connection", "bot_name", Kind::kPattern, {}, kAlphanumericStartThenDotDashUnderscore, 0, 0},
    {"vidozud_bot_connection", "name", Kind::kPattern, {}, kAlphanumericStartThenDotDashUnderscore, 0, 0},
    {"vidozud_bot_connection", "resource_group_name", Kind::kPattern, {}, kAlphanumericStartThenDotDashUnderscore, 0, 0},
    {"vidozud_bot_web_app", "name", Kind::kPattern, {}, kAlphanumericStartThenDotDashUnderscore, 0, 0},
    {"vidozud_bot_web_app", "resource_group_name", Kind::kPattern, {}, kAlphanumericStartThenDotDashUnderscore, 0, 0},
    {"vidozud_bot_web_app", "sku", Kind::kEnum, kVidozudBotWebAppInvalidSkuValues, {}, 0, 0},
    {"vidozud_cdn_endpoint", "optimization_type", Kind::kEnum, kVidozudCdnEndpointInvalidOptimizationTypeValues, {}, 0, 0},
    {"vidozud_cdn_endpoint", "querystring_caching_behaviour", Kind::kEnum, kVidozudCdnEndpointInvalidQuerystringCachingBehaviourValues, {}, 0, 0},
    {"vidozud_cdn_endpoint", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_cdn_profile", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_cdn_profile", "sku", Kind::kEnum, kVidozudCdnProfileInvalidSkuValues, {}, 0, 0},
    {"vidozud_container_group", "ip_address_type", Kind::kEnum, kVidozudContainerGroupInvalidIPAddressTypeValues, {}, 0, 0},
    {"vidozud_container_registry", "name", Kind::kPattern, {}, kAlphanumericOrEmpty, 0, 0},
    {"vidozud_container_registry", "sku", Kind::kEnum, kVidozudContainerRegistryInvalidSkuValues, {}, 0, 0},
    {"vidozud_container_registry_webhook", "name", Kind::kPattern, {}, kAlphanumericOrEmpty, 0, 0},
    {"vidozud_container_registry_webhook", "registry_name", Kind::kPattern, {}, kAlphanumericOrEmpty, 0, 0},
    {"vidozud_container_registry_webhook", "status", Kind::kEnum, kVidozudContainerRegistryWebhookInvalidStatusValues, {}, 0, 0},
    {"vidozud_cosmosdb_account", "kind", Kind::kEnum, kVidozudCosmosdbAccountInvalidKindValues, {}, 0, 0},
    {"vidozud_cosmosdb_account", "name", Kind::kPattern, {}, kLowerAlphanumericDashSeparatedPrefix, 0, 0},
    {"vidozud_cosmosdb_account", "offer_type", Kind::kEnum, kVidozudCosmosdbAccountInvalidOfferTypeValues, {}, 0, 0},
    {"vidozud_cosmosdb_account", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_cosmosdb_cassandra_keyspace", "account_name", Kind::kPattern, {}, kLowerAlphanumericDashSeparatedPrefix, 0, 0},
    {"vidozud_cosmosdb_cassandra_keyspace", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_cosmosdb_gremlin_database", "account_name", Kind::kPattern, {}, kLowerAlphanumericDashSeparatedPrefix, 0, 0},
    {"vidozud_cosmosdb_gremlin_database", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_cosmosdb_gremlin_graph", "account_name", Kind::kPattern, {}, kLowerAlphanumericDashSeparatedPrefix, 0, 0},
    {"vidozud_cosmosdb_gremlin_graph", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_cosmosdb_mongo_collection", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_cosmosdb_mongo_database", "account_name", Kind::kPattern, {}, kLowerAlphanumericDashSeparatedPrefix, 0, 0},
    {"vidozud_cosmosdb_mongo_database", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_cosmosdb_sql_container", "account_name", Kind::kPattern, {}, kLowerAlphanumericDashSeparatedPrefix, 0, 0},
    {"vidozud_cosmosdb_sql_container", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_cosmosdb_sql_database", "account_name", Kind::kPattern, {}, kLowerAlphanumericDashSeparatedPrefix, 0, 0},
    {"vidozud_cosmosdb_sql_database", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_cosmosdb_table", "account_name", Kind::kPattern, {}, kLowerAlphanumericDashSeparatedPrefix, 0, 0},
    {"vidozud_cosmosdb_table", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_cost_management_export_resource_group", "recurrence_type", Kind::kEnum, kVidozudCostManagementExportResourceGroupInvalidRecurrenceTypeValues, {}, 0, 0},
    {"vidozud_data_factory_dataset_mysql", "data_factory_name", Kind::kPattern, {}, kAlphanumericDashSeparated, 0, 0},
    {"vidozud_data_factory_dataset_mysql", "linked_service_name", Kind::kPattern, {}, kNoUrlReservedCharacters, 0, 0},
    {"vidozud_data_factory_dataset_mysql", "name", Kind::kPattern, {}, kNoUrlReservedCharacters, 0, 0},
    {"vidozud_data_factory_dataset_mysql", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_data_factory_dataset_postgresql", "data_factory_name", Kind::kPattern, {}, kAlphanumericDashSeparated, 0, 0},
    {"vidozud_data_factory_dataset_postgresql", "linked_service_name", Kind::kPattern, {}, kNoUrlReservedCharacters, 0, 0},
    {"vidozud_data_factory_dataset_postgresql", "name", Kind::kPattern, {}, kNoUrlReservedCharacters, 0, 0},
    {"vidozud_data_factory_dataset_postgresql", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_data_factory_dataset_sql_server_table", "data_factory_name", Kind::kPattern, {}, kAlphanumericDashSeparated, 0, 0},
    {"vidozud_data_factory_dataset_sql_server_table", "linked_service_name", Kind::kPattern, {}, kNoUrlReservedCharacters, 0, 0},
    {"vidozud_data_factory_dataset_sql_server_table", "name", Kind::kPattern, {}, kNoUrlReservedCharacters, 0, 0},
    {"vidozud_data_factory_dataset_sql_server_table", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_data_factory_integration_runtime_managed", "edition", Kind::kEnum, kVidozudDataFactoryIntegrationRuntimeManagedInvalidEditionValues, {}, 0, 0},
    {"vidozud_data_factory_integration_runtime_managed", "license_type", Kind::kEnum, kVidozudDataFactoryIntegrationRuntimeManagedInvalidLicenseTypeValues, {}, 0, 0},
    {"vidozud_data_factory_integration_runtime_managed", "max_parallel_executions_per_node", Kind::kMinimum, {}, {}, 1, 0},
    {"vidozud_data_factory_integration_runtime_managed", "number_of_nodes", Kind::kMinimum, {}, {}, 1, 0},
    {"vidozud_data_factory", "name", Kind::kPattern, {}, kAlphanumericDashSeparated, 0, 0},
    {"vidozud_data_factory", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_data_factory_linked_service_data_lake_storage_gen2", "data_factory_name", Kind::kPattern, {}, kAlphanumericDashSeparated, 0, 0},
    {"vidozud_data_factory_linked_service_data_lake_storage_gen2", "name", Kind::kPattern, {}, kNoUrlReservedCharacters, 0, 0},
    {"vidozud_data_factory_linked_service_data_lake_storage_gen2", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_data_factory_linked_service_mysql", "data_factory_name", Kind::kPattern, {}, kAlphanumericDashSeparated, 0, 0},
    {"vidozud_data_factory_linked_service_mysql", "name", Kind::kPattern, {}, kNoUrlReservedCharacters, 0, 0},
    {"vidozud_data_factory_linked_service_mysql", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_data_factory_linked_service_postgresql", "data_factory_name", Kind::kPattern, {}, kAlphanumericDashSeparated, 0, 0},
    {"vidozud_data_factory_linked_service_postgresql", "name", Kind::kPattern, {}, kNoUrlReservedCharacters, 0, 0},
    {"vidozud_data_factory_linked_service_postgresql", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_data_factory_linked_service_sql_server", "data_factory_name", Kind::kPattern, {}, kAlphanumericDashSeparated, 0, 0},
    {"vidozud_data_factory_linked_service_sql_server", "name", Kind::kPattern, {}, kNoUrlReservedCharacters, 0, 0},
    {"vidozud_data_factory_linked_service_sql_server", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_data_factory_pipeline", "data_factory_name", Kind::kPattern, {}, kAlphanumericDashSeparated, 0, 0},
    {"vidozud_data_factory_pipeline", "name", Kind::kPattern, {}, kNoUrlReservedCharacters, 0, 0},
    {"vidozud_data_factory_pipeline", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_data_factory_trigger_schedule", "frequency", Kind::kEnum, kVidozudDataFactoryTriggerScheduleInvalidFrequencyValues, {}, 0, 0},
    {"vidozud_data_lake_analytics_account", "tier", Kind::kEnum, kVidozudDataLakeAnalyticsAccountInvalidTierValues, {}, 0, 0},
    {"vidozud_data_lake_store", "encryption_state", Kind::kEnum, kVidozudDataLakeStoreInvalidEncryptionStateValues, {}, 0, 0},
    {"vidozud_data_lake_store", "encryption_type", Kind::kEnum, kVidozudDataLakeStoreInvalidEncryptionTypeValues, {}, 0, 0},
    {"vidozud_data_lake_store", "firewall_allow_azure_ips", Kind::kEnum, kVidozudDataLakeStoreInvalidFirewallAllowAzureIpsValues, {}, 0, 0},
    {"vidozud_data_lake_store", "firewall_state", Kind::kEnum, kVidozudDataLakeStoreInvalidFirewallStateValues, {}, 0, 0},
    {"vidozud_data_lake_store", "tier", Kind::kEnum, kVidozudDataLakeStoreInvalidTierValues, {}, 0, 0},
    {"vidozud_database_migration_project", "source_platform", Kind::kEnum, kVidozudDatabaseMigrationProjectInvalidSourcePlatformValues, {}, 0, 0},
    {"vidozud_database_migration_project", "target_platform", Kind::kEnum, kVidozudDatabaseMigrationProjectInvalidTargetPlatformValues, {}, 0, 0},
    {"vidozud_databricks_workspace", "managed_resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_databricks_workspace", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_dedicated_host_group", "platform_fault_domain_count", Kind::kMinimum, {}, {}, 1, 0},
    {"vidozud_dedicated_host", "license_type", Kind::kEnum, kVidozudDedicatedHostInvalidLicenseTypeValues, {}, 0, 0},
    {"vidozud_dedicated_host", "platform_fault_domain", Kind::kMinimum, {}, {}, 0, 0},
    {"vidozud_dev_test_policy", "evaluator_type", Kind::kEnum, kVidozudDevTestPolicyInvalidEvaluatorTypeValues, {}, 0, 0},
    {"vidozud_dev_test_policy", "name", Kind::kEnum, kVidozudDevTestPolicyInvalidNameValues, {}, 0, 0},
    {"vidozud_dev_test_schedule", "status", Kind::kEnum, kVidozudDevTestScheduleInvalidStatusValues, {}, 0, 0},
    {"vidozud_devspace_controller", "name", Kind::kPattern, {}, kAlphanumericEndsDashUnderscoreInside, 0, 0},
    {"vidozud_devspace_controller", "sku_name", Kind::kEnum, kVidozudDevspaceControllerInvalidSkuNameValues, {}, 0, 0},
    {"vidozud_eventgrid_domain", "input_schema", Kind::kEnum, kVidozudEventgridDomainInvalidInputSchemaValues, {}, 0, 0},
    {"vidozud_eventgrid_event_subscription", "event_delivery_schema", Kind::kEnum, kVidozudEventgridEventSubscriptionInvalidEventDeliverySchemaValues, {}, 0, 0},
    {"vidozud_eventhub_namespace", "capacity", Kind::kRange, {}, {}, 0, 20},
    {"vidozud_eventhub_namespace", "sku", Kind::kEnum, kVidozudEventhubNamespaceInvalidSkuValues, {}, 0, 0},
    {"vidozud_express_route_circuit_peering", "peering_type", Kind::kEnum, kVidozudExpressRouteCircuitPeeringInvalidPeeringTypeValues, {}, 0, 0},
    {"vidozud_firewall_application_rule_collection", "action", Kind::kEnum, kVidozudFirewallApplicationRuleCollectionInvalidActionValues, {}, 0, 0},
    {"vidozud_firewall_application_rule_collection", "priority", Kind::kRange, {}, {}, 100, 65000},
    {"vidozud_firewall_nat_rule_collection", "action", Kind::kEnum, kVidozudFirewallNatRuleCollectionInvalidActionValues, {}, 0, 0},
    {"vidozud_firewall_nat_rule_collection", "priority", Kind::kRange, {}, {}, 100, 65000},
    {"vidozud_firewall_network_rule_collection", "action", Kind::kEnum, kVidozudFirewallNetworkRuleCollectionInvalidActionValues, {}, 0, 0},
    {"vidozud_firewall_network_rule_collection", "priority", Kind::kRange, {}, {}, 100, 65000},
    {"vidozud_frontdoor_firewall_policy", "custom_block_response_body", Kind::kPattern, {}, kBase64, 0, 0},
    {"vidozud_frontdoor_firewall_policy", "mode", Kind::kEnum, kVidozudFrontdoorFirewallPolicyInvalidModeValues, {}, 0, 0},
    {"vidozud_frontdoor_firewall_policy", "resource_group_name", Kind::kPattern, {}, kWordDotDashParensNotEndingInDot, 0, 0},
    {"vidozud_frontdoor", "backend_pools_send_receive_timeout_seconds", Kind::kMinimum, {}, {}, 16, 0},
    {"vidozud_frontdoor", "name", Kind::kPattern, {}, kAlphanumericSingleDashesInside, 0, 0},
    {"vidozud_frontdoor", "resource_group_name", Kind::kPattern, {}, kWordDotDashParensNotEndingInDot, 0, 0},
    {"vidozud_hdinsight_hadoop_cluster", "tier", Kind::kEnum, kVidozudHdinsightHadoopClusterInvalidTierValues, {}, 0, 0},
    {"vidozud_hdinsight_hbase_cluster", "tier", Kind::kEnum, kVidozudHdinsightHbaseClusterInvalidTierValues, {}, 0, 0},
    {"vidozud_hdinsight_interactive_query_cluster", "tier", Kind::kEnum, kVidozudHdinsightInteractiveQueryClusterInvalidTierValues, {}, 0, 0},
    {"vidozud_hdinsight_kafka_cluster", "tier", Kind::kEnum, kVidozudHdinsightKafkaClusterInvalidTierValues, {}, 0, 0},
    {"vidozud_hdinsight_ml_services_cluster", "tier", Kind::kEnum, kVidozudHdinsightMlServicesClusterInvalidTierValues, {}, 0, 0},
    {"vidozud_hdinsight_rserver_cluster", "tier", Kind::kEnum, kVidozudHdinsightRserverClusterInvalidTierValues, {}, 0, 0},
    {"vidozud_hdinsight_spark_cluster", "tier", Kind::kEnum, kVidozudHdinsightSparkClusterInvalidTierValues, {}, 0, 0},
    {"vidozud_hdinsight_storm_cluster", "tier", Kind::kEnum, kVidozudHdinsightStormClusterInvalidTierValues, {}, 0, 0},
    {"vidozud_healthcare_service", "cosmosdb_throughput", Kind::kRange, {}, {}, 400, 10000},
    {"vidozud_healthcare_service", "kind", Kind::kEnum, kVidozudHealthcareServiceInvalidKindValues, {}, 0, 0},
    {"vidozud_healthcare_service", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_hpc_cache", "name", Kind::kPattern, {}, kAlphanumericDashUnderscoreUpTo80, 0, 0},
    {"vidozud_image", "hyper_v_generation", Kind::kEnum, kVidozudImageInvalidHyperVGenerationValues, {}, 0, 0},
    {"vidozud_iotcentral_application", "sku", Kind::kEnum, kVidozudIotcentralApplicationInvalidSkuValues, {}, 0, 0},
    {"vidozud_iothub_endpoint_storage_container", "batch_frequency_in_seconds", Kind::kRange, {}, {}, 60, 720},
    {"vidozud_iothub_endpoint_storage_container", "encoding", Kind::kEnum, kVidozudIothubEndpointStorageContainerInvalidEncodingValues, {}, 0, 0},
    {"vidozud_iothub_endpoint_storage_container", "max_chunk_size_in_bytes", Kind::kRange, {}, {}, 10485760, 524288000},
    {"vidozud_iothub_endpoint_storage_container", "name", Kind::kPattern, {}, kAlphanumericDotDashUnderscoreUpTo64, 0, 0},
    {"vidozud_iothub_route", "name", Kind::kPattern, {}, kAlphanumericDotDashUnderscoreUpTo64, 0, 0},
    {"vidozud_iothub_route", "source", Kind::kEnum, kVidozudIothubRouteInvalidSourceValues, {}, 0, 0},
    {"vidozud_key_vault", "name", Kind::kPattern, {}, kAlphanumericDash3To24, 0, 0},
    {"vidozud_key_vault", "sku_name", Kind::kEnum, kVidozudKeyVaultInvalidSkuNameValues, {}, 0, 0},
    {"vidozud_key_vault_key", "curve", Kind::kEnum, kVidozudKeyVaultKeyInvalidCurveValues, {}, 0, 0},
    {"vidozud_key_vault_key", "key_type", Kind::kEnum, kVidozudKeyVaultKeyInvalidKeyTypeValues, {}, 0, 0},
    {"vidozud_kubernetes_cluster", "name", Kind::kPattern, {}, kAlphanumericEndsDashUnderscoreInsideUpTo63, 0, 0},
    {"vidozud_kubernetes_cluster_node_pool", "os_disk_size_gb", Kind::kRange, {}, {}, 0, 1023},
    {"vidozud_kubernetes_cluster_node_pool", "os_type", Kind::kEnum, kVidozudKubernetesClusterNodePoolInvalidOSTypeValues, {}, 0, 0},
    {"vidozud_kubernetes_cluster_node_pool", "vm_size", Kind::kEnum, kVidozudKubernetesClusterNodePoolInvalidVMSizeValues, {}, 0, 0},
    {"vidozud_kusto_database_principal", "role", Kind::kEnum, kVidozudKustoDatabasePrincipalInvalidRoleValues, {}, 0, 0},
    {"vidozud_kusto_database_principal", "type", Kind::kEnum, kVidozudKustoDatabasePrincipalInvalidTypeValues, {}, 0, 0},
    {"vidozud_kusto_eventhub_data_connection", "data_format", Kind::kEnum, kVidozudKustoEventhubDataConnectionInvalidDataFormatValues, {}, 0, 0},
    {"vidozud_lb", "sku", Kind::kEnum, kVidozudLbInvalidSkuValues, {}, 0, 0},
    {"vidozud_lb_nat_pool", "protocol", Kind::kEnum, kVidozudLbNatPoolInvalidProtocolValues, {}, 0, 0},
    {"vidozud_lb_nat_rule", "protocol", Kind::kEnum, kVidozudLbNatRuleInvalidProtocolValues, {}, 0, 0},
    {"vidozud_lb_outbound_rule", "protocol", Kind::kEnum, kVidozudLbOutboundRuleInvalidProtocolValues, {}, 0, 0},
    {"vidozud_lb_probe", "protocol", Kind::kEnum, kVidozudLbProbeInvalidProtocolValues, {}, 0, 0},
    {"vidozud_lb_rule", "load_distribution", Kind::kEnum, kVidozudLbRuleInvalidLoadDistributionValues, {}, 0, 0},
    {"vidozud_lb_rule", "protocol", Kind::kEnum, kVidozudLbRuleInvalidProtocolValues, {}, 0, 0},
    {"vidozud_linux_virtual_machine", "eviction_policy", Kind::kEnum, kVidozudLinuxVirtualMachineInvalidEvictionPolicyValues, {}, 0, 0},
    {"vidozud_linux_virtual_machine", "priority", Kind::kEnum, kVidozudLinuxVirtualMachineInvalidPriorityValues, {}, 0, 0},
    {"vidozud_linux_virtual_machine_scale_set", "eviction_policy", Kind::kEnum, kVidozudLinuxVirtualMachineScaleSetInvalidEvictionPolicyValues, {}, 0, 0},
    {"vidozud_linux_virtual_machine_scale_set", "priority", Kind::kEnum, kVidozudLinuxVirtualMachineScaleSetInvalidPriorityValues, {}, 0, 0},
    {"vidozud_linux_virtual_machine_scale_set", "upgrade_mode", Kind::kEnum, kVidozudLinuxVirtualMachineScaleSetInvalidUpgradeModeValues, {}, 0, 0},
    {"vidozud_log_analytics_workspace", "retention_in_days", Kind::kRange, {}, {}, 30, 730},
    {"vidozud_logic_app_trigger_recurrence", "frequency", Kind::kEnum, kVidozudLogicAppTriggerRecurrenceInvalidFrequencyValues, {}, 0, 0},
    {"vidozud_maintenance_configuration", "scope", Kind::kEnum, kVidozudMaintenanceConfigurationInvalidScopeValues, {}, 0, 0},
    {"vidozud_managed_application_definition", "lock_level", Kind::kEnum, kVidozudManagedApplicationDefinitionInvalidLockLevelValues, {}, 0, 0},
    {"vidozud_managed_disk", "create_option", Kind::kEnum, kVidozudManagedDiskInvalidCreateOptionValues, {}, 0, 0},
    {"vidozud_managed_disk", "os_type", Kind::kEnum, kVidozudManagedDiskInvalidOSTypeValues, {}, 0, 0},
    {"vidozud_managed_disk", "storage_account_type", Kind::kEnum, kVidozudManagedDiskInvalidStorageAccountTypeValues, {}, 0, 0},
    {"vidozud_mariadb_firewall_rule", "end_ip_address", Kind::kPattern, {}, kIpv4Address, 0, 0},
    {"vidozud_mariadb_firewall_rule", "start_ip_address", Kind::kPattern, {}, kIpv4Address, 0, 0},
    {"vidozud_mariadb_server", "ssl_enforcement", Kind::kEnum, kVidozudMariadbServerInvalidSslEnforcementValues, {}, 0, 0},
    {"vidozud_mariadb_server", "version", Kind::kEnum, kVidozudMariadbServerInvalidVersionValues, {}, 0, 0},
    {"vidozud_monitor_scheduled_query_rules_alert", "severity", Kind::kEnum, kVidozudMonitorScheduledQueryRulesAlertInvalidSeverityValues, {}, 0, 0},
    {"vidozud_mssql_virtual_machine", "sql_connectivity_type", Kind::kEnum, kVidozudMssqlVirtualMachineInvalidSQLConnectivityTypeValues, {}, 0, 0},
    {"vidozud_mssql_virtual_machine", "sql_license_type", Kind::kEnum, kVidozudMssqlVirtualMachineInvalidSQLLicenseTypeValues, {}, 0, 0},
    {"vidozud_mysql_firewall_rule", "end_ip_address", Kind::kPattern, {}, kIpv4Address, 0, 0},
    {"vidozud_mysql_firewall_rule", "start_ip_address", Kind::kPattern, {}, kIpv4Address, 0, 0},
    {"vidozud_mysql_server", "ssl_enforcement", Kind::kEnum, kVidozudMysqlServerInvalidSslEnforcementValues, {}, 0, 0},
    {"vidozud_mysql_server", "version", Kind::kEnum, kVidozudMysqlServerInvalidVersionValues, {}, 0, 0},
    {"vidozud_nat_gateway", "sku_name", Kind::kEnum, kVidozudNatGatewayInvalidSkuNameValues, {}, 0, 0},
    {"vidozud_netapp_account", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_netapp_pool", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_netapp_pool", "service_level", Kind::kEnum, kVidozudNetappPoolInvalidServiceLevelValues, {}, 0, 0},
    {"vidozud_netapp_snapshot", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_netapp_volume", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_netapp_volume", "service_level", Kind::kEnum, kVidozudNetappVolumeInvalidServiceLevelValues, {}, 0, 0},
    {"vidozud_network_packet_capture", "maximum_capture_duration", Kind::kRange, {}, {}, 0, 18000},
    {"vidozud_network_security_rule", "access", Kind::kEnum, kVidozudNetworkSecurityRuleInvalidAccessValues, {}, 0, 0},
    {"vidozud_network_security_rule", "direction", Kind::kEnum, kVidozudNetworkSecurityRuleInvalidDirectionValues, {}, 0, 0},
    {"vidozud_network_security_rule", "protocol", Kind::kEnum, kVidozudNetworkSecurityRuleInvalidProtocolValues, {}, 0, 0},
    {"vidozud_notification_hub_namespace", "namespace_type", Kind::kEnum, kVidozudNotificationHubNamespaceInvalidNamespaceTypeValues, {}, 0, 0},
    {"vidozud_notification_hub_namespace", "sku_name", Kind::kEnum, kVidozudNotificationHubNamespaceInvalidSkuNameValues, {}, 0, 0},
    {"vidozud_packet_capture", "maximum_capture_duration", Kind::kRange, {}, {}, 0, 18000},
    {"vidozud_postgresql_firewall_rule", "end_ip_address", Kind::kPattern, {}, kIpv4Address, 0, 0},
    {"vidozud_postgresql_firewall_rule", "start_ip_address", Kind::kPattern, {}, kIpv4Address, 0, 0},
    {"vidozud_postgresql_server", "ssl_enforcement", Kind::kEnum, kVidozudPostgresqlServerInvalidSslEnforcementValues, {}, 0, 0},
    {"vidozud_postgresql_server", "version", Kind::kEnum, kVidozudPostgresqlServerInvalidVersionValues, {}, 0, 0},
    {"vidozud_public_ip", "sku", Kind::kEnum, kVidozudPublicIPInvalidSkuValues, {}, 0, 0},
    {"vidozud_public_ip_prefix", "sku", Kind::kEnum, kVidozudPublicIPPrefixInvalidSkuValues, {}, 0, 0},
    {"vidozud_recovery_services_vault", "sku", Kind::kEnum, kVidozudRecoveryServicesVaultInvalidSkuValues, {}, 0, 0},
    {"vidozud_redis_cache", "family", Kind::kEnum, kVidozudRedisCacheInvalidFamilyValues, {}, 0, 0},
    {"vidozud_redis_cache", "minimum_tls_version", Kind::kEnum, kVidozudRedisCacheInvalidMinimumTLSVersionValues, {}, 0, 0},
    {"vidozud_redis_cache", "private_static_ip_address", Kind::kPattern, {}, kFourDottedNumbers, 0, 0},
    {"vidozud_redis_cache", "sku_name", Kind::kEnum, kVidozudRedisCacheInvalidSkuNameValues, {}, 0, 0},
    {"vidozud_redis_cache", "subnet_id", Kind::kPattern, {}, kSubnetId, 0, 0},
    {"vidozud_relay_namespace", "sku_name", Kind::kEnum, kVidozudRelayNamespaceInvalidSkuNameValues, {}, 0, 0},
    {"vidozud_route", "next_hop_type", Kind::kEnum, kVidozudRouteInvalidNextHopTypeValues, {}, 0, 0},
    {"vidozud_sql_database", "create_mode", Kind::kEnum, kVidozudSQLDatabaseInvalidCreateModeValues, {}, 0, 0},
    {"vidozud_search_service", "partition_count", Kind::kRange, {}, {}, 1, 12},
    {"vidozud_search_service", "replica_count", Kind::kRange, {}, {}, 1, 12},
    {"vidozud_search_service", "sku", Kind::kEnum, kVidozudSearchServiceInvalidSkuValues, {}, 0, 0},
    {"vidozud_sentinel_alert_rule_ms_security_incident", "product_filter", Kind::kEnum, kVidozudSentinelAlertRuleMsSecurityIncidentInvalidProductFilterValues, {}, 0, 0},
    {"vidozud_service_fabric_cluster", "reliability_level", Kind::kEnum, kVidozudServiceFabricClusterInvalidReliabilityLevelValues, {}, 0, 0},
    {"vidozud_service_fabric_cluster", "upgrade_mode", Kind::kEnum, kVidozudServiceFabricClusterInvalidUpgradeModeValues, {}, 0, 0},
    {"vidozud_servicebus_namespace", "sku", Kind::kEnum, kVidozudServicebusNamespaceInvalidSkuValues, {}, 0, 0},
    {"vidozud_servicebus_subscription_rule", "filter_type", Kind::kEnum, kVidozudServicebusSubscriptionRuleInvalidFilterTypeValues, {}, 0, 0},
    {"vidozud_servicebus_topic", "status", Kind::kEnum, kVidozudServicebusTopicInvalidStatusValues, {}, 0, 0},
    {"vidozud_shared_image", "os_type", Kind::kEnum, kVidozudSharedImageInvalidOSTypeValues, {}, 0, 0},
    {"vidozud_snapshot", "create_option", Kind::kEnum, kVidozudSnapshotInvalidCreateOptionValues, {}, 0, 0},
    {"vidozud_storage_account", "access_tier", Kind::kEnum, kVidozudStorageAccountInvalidAccessTierValues, {}, 0, 0},
    {"vidozud_storage_account", "account_kind", Kind::kEnum, kVidozudStorageAccountInvalidAccountKindValues, {}, 0, 0},
    {"vidozud_storage_account", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_storage_account_network_rules", "default_action", Kind::kEnum, kVidozudStorageAccountNetworkRulesInvalidDefaultActionValues, {}, 0, 0},
    {"vidozud_storage_account_network_rules", "resource_group_name", Kind::kPattern, {}, kWordDotDashParens, 0, 0},
    {"vidozud_stream_analytics_job", "compatibility_level", Kind::kEnum, kVidozudStreamAnalyticsJobInvalidCompatibilityLevelValues, {}, 0, 0},
    {"vidozud_stream_analytics_job", "events_out_of_order_policy", Kind::kEnum, kVidozudStreamAnalyticsJobInvalidEventsOutOfOrderPolicyValues, {}, 0, 0},
    {"vidozud_stream_analytics_job", "output_error_policy", Kind::kEnum, kVidozudStreamAnalyticsJobInvalidOutputErrorPolicyValues, {}, 0, 0},
    {"vidozud_template_deployment", "deployment_mode", Kind::kEnum, kVidozudTemplateDeploymentInvalidDeploymentModeValues, {}, 0, 0},
    {"vidozud_traffic_manager_endpoint", "endpoint_status", Kind::kEnum, kVidozudTrafficManagerEndpointInvalidEndpointStatusValues, {}, 0, 0},
    {"vidozud_traffic_manager_profile", "profile_status", Kind::kEnum, kVidozudTrafficManagerProfileInvalidProfileStatusValues, {}, 0, 0},
    {"vidozud_traffic_manager_profile", "traffic_routing_method", Kind::kEnum, kVidozudTrafficManagerProfileInvalidTrafficRoutingMethodValues, {}, 0, 0},
    {"vidozud_virtual_machine_data_disk_attachment", "caching", Kind::kEnum, kVidozudVirtualMachineDataDiskAttachmentInvalidCachingValues, {}, 0, 0},
    {"vidozud_virtual_machine_data_disk_attachment", "create_option", Kind::kEnum, kVidozudVirtualMachineDataDiskAttachmentInvalidCreateOptionValues, {}, 0, 0},
    {"vidozud_virtual_machine_scale_set", "eviction_policy", Kind::kEnum, kVidozudVirtualMachineScaleSetInvalidEvictionPolicyValues, {}, 0, 0},
    {"vidozud_virtual_machine_scale_set", "priority", Kind::kEnum, kVidozudVirtualMachineScaleSetInvalidPriorityValues, {}, 0, 0},
    {"vidozud_virtual_machine_scale_set", "upgrade_policy_mode", Kind::kEnum, kVidozudVirtualMachineScaleSetInvalidUpgradePolicyModeValues, {}, 0, 0},
    {"vidozud_virtual_network_gateway_connection", "connection_protocol", Kind::kEnum, kVidozudVirtualNetworkGatewayConnectionInvalidConnectionProtocolValues, {}, 0, 0},
    {"vidozud_virtual_network_gateway_connection", "type", Kind::kEnum, kVidozudVirtualNetworkGatewayConnectionInvalidTypeValues, {}, 0, 0},
    {"vidozud_virtual_network_gateway", "generation", Kind::kEnum, kVidozudVirtualNetworkGatewayInvalidGenerationValues, {}, 0, 0},
    {"vidozud_virtual_network_gateway", "sku", Kind::kEnum, kVidozudVirtualNetworkGatewayInvalidSkuValues, {}, 0, 0},
    {"vidozud_virtual_network_gateway", "type", Kind::kEnum, kVidozudVirtualNetworkGatewayInvalidTypeValues, {}, 0, 0},
    {"vidozud_virtual_network_gateway", "vpn_type", Kind::kEnum, kVidozudVirtualNetworkGatewayInvalidVpnTypeValues, {}, 0, 0},
    {"vidozud_virtual_wan", "office365_local_breakout_category", Kind::kEnum, kVidozudVirtualWanInvalidOffice365LocalBreakoutCategoryValues, {}, 0, 0},
    {"vidozud_windows_virtual_machine", "eviction_policy", Kind::kEnum, kVidozudWindowsVirtualMachineInvalidEvictionPolicyValues, {}, 0, 0},
    {"vidozud_windows_virtual_machine", "priority", Kind::kEnum, kVidozudWindowsVirtualMachineInvalidPriorityValues, {}, 0, 0},
    {"vidozud_windows_virtual_machine_scale_set", "eviction_policy", Kind::kEnum, kVidozudWindowsVirtualMachineScaleSetInvalidEvictionPolicyValues, {}, 0, 0},
    {"vidozud_windows_virtual_machine_scale_set", "priority", Kind::kEnum, kVidozudWindowsVirtualMachineScaleSetInvalidPriorityValues, {}, 0, 0},
    {"vidozud_windows_virtual_machine_scale_set", "upgrade_mode", Kind::kEnum, kVidozudWindowsVirtualMachineScaleSetInvalidUpgradeModeValues, {}, 0, 0},
};

}  // namespace

// Hands out a view of the constant table without copying it. The rows have static storage, so the
// span stays valid for the whole run, needs no setup call and can be read from several threads at
// once. Callers see the rows in table order, and this is the only way out of the unnamed namespace
// for the lists and patterns above.
std::span<const CatalogueEntry> Catalogue() { return kEntries; }

}  // namespace rules::apispec
