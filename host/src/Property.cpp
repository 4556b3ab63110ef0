#include <Quorvex/Core/Property.h>

namespace Quorvex {
namespace Core {

Property::Property(const std::string& text)
{
    std::size_t start = 0;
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
                m_values[entry] = std::string();
            } else {
                m_values[entry.substr(0, equals)] = entry.substr(equals + 1);
            }
        }
        start = end + 1;
    }
}

bool Property::IsEmpty() const { return m_values.empty(); }

std::size_t Property::Size() const { return m_values.size(); }

bool Property::Has(const std::string& name) const { return m_values.count(name) != 0; }

std::string Property::Get(const std::string& name, const std::string& fallback) const
{
    auto it = m_values.find(name);
    return it == m_values.end() ? fallback : it->second;
}

void Property::Set(const std::string& name, const std::string& value) { m_values[name] = value; }

const std::map<std::string, std::string>& Property::Values() const { return m_values; }

} // namespace Core
} // namespace Quorvex
