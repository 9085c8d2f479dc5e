#include "db/Dao.h"

namespace sandpiper::dao {

std::optional<std::string> as_text(const Value& v) {
    struct Visitor {
        std::optional<std::string> operator()(std::monostate) const { return std::nullopt; }
        std::optional<std::string> operator()(const std::string& s) const { return s; }
        std::optional<std::string> operator()(bool b) const {
            return std::string(b ? "True" : "False");
        }
        std::optional<std::string> operator()(std::int64_t n) const { return std::to_string(n); }
        std::optional<std::string> operator()(double d) const {
            std::string s = std::to_string(d);
            s.erase(s.find_last_not_of('0') + 1);
            if (!s.empty() && s.back() == '.') s.pop_back();
            return s;
        }
    };
    return std::visit(Visitor{}, v);
}

}  // namespace sandpiper::dao
