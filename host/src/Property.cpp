/*
 * Parses text of name=value entries, separated by semicolons or newlines, into a map that the
 * accessors query and Set overwrites; a repeated name keeps its last value.
 */
#include <Quorvex/Core/Property.h>

namespace Quorvex {
namespace Core {

Property::Property(const std::string& text)
{
    std::size_t start = 0;
    // Terminates because the last entry sets end to the text's size, so start becomes size + 1.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(";\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string entry = text.substr(start, end - start);
        if (!entry.empty() && entry.back() == '\r') {
            entry.pop_back();
        }
        if (!entry.empty()) {
            std::size_t equals = entry.find('=');
            if (equals == std::string::npos) {
                values_[entry] = std::string();
            } else {
                // Only the first equals sign splits: "a=b=c" stores "b=c" under "a". Spaces are
                // kept.
                values_[entry.substr(0, equals)] = entry.substr(equals + 1);
            }
        }
        start = end + 1;
    }
}

bool Property::IsEmpty() const { return values_.empty(); }

std::size_t Property::Size() const { return values_.size(); }

bool Property::Has(const std::string& name) const { return values_.count(name) != 0; }

std::string Property::Get(const std::string& name, const std::string& fallback) const
{
    auto it = values_.find(name);
    // An entry stored with an empty value returns that, not the fallback.
    return it == values_.end() ? fallback : it->second;
}

void Property::Set(const std::string& name, const std::string& value) { values_[name] = value; }

const std::map<std::string, std::string>& Property::Values() const { return values_; }

} // namespace Core
} // namespace Quorvex
