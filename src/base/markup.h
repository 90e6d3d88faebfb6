// Text escaped for the markup documents that reports are written in: XML
// (checkstyle and JUnit reports) and HTML (the report page).
#ifndef OSTREL_BASE_MARKUP_H_
#define OSTREL_BASE_MARKUP_H_

#include <string>
#include <string_view>

namespace base {

// `s` as it may stand in XML 1.0 character data or a quoted attribute value:
// & < > " ' as &amp; &lt; &gt; &quot; &apos;; line feed, carriage return and
// tab as &#10; &#13; &#9; (so that attribute values keep them); the other
// ASCII controls, which XML 1.0 cannot hold, and every byte that is no UTF-8
// as U+FFFD. Everything else, DEL and C1 controls included, as it is.
std::string XmlEscape(std::string_view s);

// `s` as it may stand in an HTML element or a quoted attribute value: & < >
// " ' as &amp; &lt; &gt; &quot; &#39;; bytes that are no UTF-8 as U+FFFD;
// the ASCII controls and DEL as \xHH, C1 controls and direction overrides
// (utf8::IsDisplayControl) as \uHHHH, so that no value can hide or reorder
// the text around it. Tabs stay; line feeds stay when `keep_line_feeds`,
// and are written \n otherwise.
std::string HtmlEscape(std::string_view s, bool keep_line_feeds = false);

}  // namespace base

#endif  // OSTREL_BASE_MARKUP_H_
