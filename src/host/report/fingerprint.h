// Fingerprints of findings that stay the same from run to run: the SARIF
// report's partialFingerprints and the entries of a baseline are both made
// here, so that the two always agree.
//
// A fingerprint is a hash of the rule, the file and the finding's source
// text with blanks folded (not of its line or column: edits above a finding
// or its re-indenting keep it), then ":N" for the N-th finding of that hash
// in the report. The file is named relative to the issue's root, the
// deepest directory that holds every path named on the command line (one
// directory named: that directory), so that a fingerprint holds in another
// checkout of the tree and from another working directory that names the
// same paths, and files of different named directories stay apart.
#ifndef OSTREL_HOST_REPORT_FINGERPRINT_H_
#define OSTREL_HOST_REPORT_FINGERPRINT_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/report/report.h"

namespace host {

// Percent-encodes every byte of a path but unreserved characters and "/"
// (as SARIF's URI references are written).
std::string EncodePath(std::string_view path);

// `filename` relative to `root` ("." when empty), "/"-separated; relative
// names are taken from `working_directory` (absolute; when empty, names of
// different kinds are not related and `filename` is given whole).
std::string RelativeFileName(const std::string& filename, const std::string& root,
                             const std::string& working_directory);

// The deepest directory that holds each of `dirs`, relative names taken
// from `working_directory` as RelativeFileName takes them: the first of
// `dirs` as given when they all name one directory, else an absolute name
// (relative when the working directory is not known). Empty when they have
// none in common (other drives) or `dirs` is empty.
std::string CommonDirectory(const std::vector<std::string>& dirs, const std::string& working_directory);

// The fingerprint of each of `issues`, in the order given (the report's:
// the occurrence numbers follow it). `sources` holds the files' bytes, for
// findings that carry no source text of their own.
std::vector<std::string> Fingerprints(const std::vector<Issue>& issues,
                                      const std::map<std::string, std::string>& sources,
                                      const std::string& working_directory);

}  // namespace host

#endif  // OSTREL_HOST_REPORT_FINGERPRINT_H_
