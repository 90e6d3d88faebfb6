// Where this build's tests find their data and the programs they start. The
// values live in one generated source file of the build, so that no other
// test source depends on where the checkout or the build is (and compiles
// the same, from the compiler cache, in another clone).
#ifndef OSTREL_TESTS_TESTING_TEST_PATHS_H_
#define OSTREL_TESTS_TESTING_TEST_PATHS_H_

namespace test_paths {

extern const char kSourceDir[];     // the checkout
extern const char kReferenceDir[];  // tests/data/reference
extern const char kBinaryDir[];     // the build
extern const char kExamplesDir[];   // examples/
extern const char kLintPath[];      // vidozud-lint
extern const char kPluginPath[];    // the plug-in
extern const char kTestPluginPath[];  // the start-up tests' stand-in plug-in

}  // namespace test_paths

#define OSTREL_SOURCE_DIR (::test_paths::kSourceDir)
#define OSTREL_REFERENCE_DIR (::test_paths::kReferenceDir)
#define OSTREL_BINARY_DIR (::test_paths::kBinaryDir)
#define EXAMPLES_DIR (::test_paths::kExamplesDir)
#define LINT_PATH (::test_paths::kLintPath)
#define PLUGIN_PATH (::test_paths::kPluginPath)
#define TEST_PLUGIN_PATH (::test_paths::kTestPluginPath)

#endif  // OSTREL_TESTS_TESTING_TEST_PATHS_H_
