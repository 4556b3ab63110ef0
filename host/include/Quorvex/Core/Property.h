/// @file
/// A set of named text values, as the host passes settings and statistics.
#pragma once

#include <Quorvex/HostExport.h>

#include <map>
#include <string>

namespace Quorvex {
namespace Core {

/// Named text values: the settings and statistics the host passes around.
class QUORVEX_HOST_API Property {
public:
    /// Parses "name=value" entries separated by newlines or ';' (an entry
    /// without '=' is a name with an empty value; blank entries are skipped).
    /// An empty text gives an empty set.
    explicit Property(const std::string& text = std::string());

    /// Whether the set holds no value.
    bool IsEmpty() const;
    /// How many names the set holds.
    std::size_t Size() const;
    /// Whether the set holds the name.
    bool Has(const std::string& name) const;
    /// The value, or `fallback` when the name is absent.
    std::string Get(const std::string& name, const std::string& fallback = std::string()) const;
    /// Sets the name's value, adding the name when absent.
    void Set(const std::string& name, const std::string& value);
    /// Every name with its value, in name order.
    const std::map<std::string, std::string>& Values() const;

private:
    std::map<std::string, std::string> m_values;
};

} // namespace Core
} // namespace Quorvex
