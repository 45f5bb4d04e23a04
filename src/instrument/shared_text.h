#pragma once

#include <compare>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

// A text that many hold and none changes: a document's path, which each of its models' entries
// names, or its maker. A copy is a pointer's, so that a thousand entries of one document hold its
// path once, and what the entries cost follows what the document says, not what it repeats.
class shared_text {
public:
    shared_text() = default;
    shared_text(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    shared_text(std::string_view text) : shared_text(std::string(text)) {}
    shared_text(const char* text) : shared_text(std::string(text)) {}

    const std::string& str() const { return text_ ? *text_ : none(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    bool empty() const { return str().empty(); }

    friend bool operator==(const shared_text& a, const shared_text& b) { return a.str() == b.str(); }
    friend std::strong_ordering operator<=>(const shared_text& a, const shared_text& b)
    {
        return a.str().compare(b.str()) <=> 0;
    }
    friend std::ostream& operator<<(std::ostream& out, const shared_text& text) { return out << text.str(); }

private:
    static const std::string& none()
    {
        static const std::string empty_text;
        return empty_text;
    }
    std::shared_ptr<const std::string> text_;
};
