#include "db/PgRecordset.h"

#include "db/JetSql.h"

namespace sandpiper::db {
namespace {

using Parameters = std::vector<std::optional<std::string>>;

Parameters parameters(std::span<const dao::Value> values) {
    Parameters out;
    out.reserve(values.size());
    for (const dao::Value& v : values) out.push_back(parameter_text(v));
    return out;
}

}  // namespace

dao::DbStatus PgRecordset::open_keyset(std::shared_ptr<PgConnection> connection, PgTable table,
                                       std::vector<int> visible, const std::string& key_sql,
                                       std::span<const dao::Value> params, bool read_only,
                                       std::unique_ptr<dao::Recordset>& out) {
    PgResult keys;
    const Parameters bound = parameters(params);
    if (auto status = connection->run(key_sql, bound, keys); !status) return status;
    std::vector<std::string> found;
    found.reserve(static_cast<std::size_t>(keys.rows()));
    for (int i = 0; i < keys.rows(); ++i) found.push_back(keys.text(i, 0));
    std::unique_ptr<PgRecordset> set(new PgRecordset);
    set->connection_ = std::move(connection);
    set->table_ = std::move(table);
    set->hold_keys(std::move(found), std::move(visible), read_only);
    out = std::move(set);
    return {};
}

dao::DbStatus PgRecordset::open_copy(std::shared_ptr<PgConnection> connection,
                                     const std::string& sql, std::span<const dao::Value> params,
                                     std::unique_ptr<dao::Recordset>& out) {
    PgResult result;
    const Parameters bound = parameters(params);
    if (auto status = connection->run(sql, bound, result); !status) return status;
    std::unique_ptr<PgRecordset> set(new PgRecordset);
    // The hidden row key of the tables joined is no column of theirs.
    std::vector<int> shown;
    for (int i = 0; i < result.columns(); ++i) {
        const char* name = PQfname(result.get(), i);
        if (name && std::string_view(name) == kPgRowKey) continue;
        shown.push_back(i);
        set->table_.info.columns.push_back(classify_column(name ? name : "", ""));
        set->table_.native_boolean.push_back(false);
    }
    std::vector<std::vector<Cell>> rows;
    rows.reserve(static_cast<std::size_t>(result.rows()));
    for (int r = 0; r < result.rows(); ++r) {
        std::vector<Cell> cells;
        cells.reserve(shown.size());
        for (int i : shown) cells.push_back(result_cell(result, r, i));
        rows.push_back(std::move(cells));
    }
    set->connection_ = std::move(connection);
    set->hold_copy(std::move(rows));
    out = std::move(set);
    return {};
}

std::string PgRecordset::select_current(bool claim) const {
    return "SELECT " + column_list() + " FROM " + quote_name(table_.info.name) + " WHERE " +
           table_.key_match(1) + (claim ? " FOR UPDATE SKIP LOCKED" : "");
}

dao::DbStatus PgRecordset::fetch_row(const std::string& key, bool claim, std::vector<Cell>& out) {
    const Parameters bound_key = {key};
    PgResult result;
    // A claim may meet a table lock held for a flag reset, which can take a while: it waits
    // for that, while another scanner's claim on the row itself is never waited for.
    if (claim) {
        if (auto status = connection_->run("SET LOCAL lock_timeout = '15min'"); !status) {
            return status;
        }
    }
    if (auto status = connection_->run(select_current(claim), bound_key, result); !status) {
        return status;
    }
    if (result.rows() == 0) {
        if (claim) {
            PgResult exists;
            if (connection_->run(select_current(false), bound_key, exists).ok() &&
                exists.rows() > 0) {
                return {dao::DbError::Busy, "another session is storing this row"};
            }
        }
        return {dao::DbError::NotFound, "the current row was deleted"};
    }
    out.reserve(table_.info.columns.size());
    for (int i = 0; i < result.columns(); ++i) out.push_back(result_cell(result, 0, i));
    return {};
}

// A Yes/No of PostgreSQL's own Boolean type is written as one.
std::optional<std::string> PgRecordset::bound(std::size_t column, const Cell& cell) const {
    if (column < table_.native_boolean.size() && table_.native_boolean[column]) {
        if (const auto* n = std::get_if<std::int64_t>(&cell)) {
            return std::string(*n != 0 ? "true" : "false");
        }
    }
    return parameter_text(cell);
}

// Outside a transaction every stored row is one statement, stored whole or not at all.
dao::DbStatus PgRecordset::store_edit() {
    std::string sql = update_text("$");
    if (sql.empty()) return {};
    Parameters params;
    for (std::size_t i : staged_columns()) params.push_back(bound(i, *staged_[i]));
    params.push_back(keys_[position_]);
    sql += " WHERE " + table_.key_match(static_cast<int>(params.size())) + " RETURNING " +
           table_.key_expression();
    PgResult result;
    if (auto status = connection_->run(sql, params, result); !status) return status;
    if (result.rows() == 0) return {dao::DbError::NotFound, "the current row was deleted"};
    // A row without the engine's key moves when it is changed; the set follows it.
    keys_[position_] = result.text(0, 0);
    return {};
}

dao::DbStatus PgRecordset::store_new() {
    Parameters params;
    for (std::size_t i : staged_columns()) params.push_back(bound(i, *staged_[i]));
    PgResult result;
    if (auto status = connection_->run(insert_text("$") + " RETURNING " + table_.key_expression(),
                                       params, result);
        !status) {
        return status;
    }
    if (result.rows() == 1) keys_.push_back(result.text(0, 0));
    return {};
}

dao::DbStatus PgRecordset::store_delete() {
    Parameters params;
    params.push_back(keys_[position_]);
    PgResult result;
    if (auto status = connection_->run("DELETE FROM " + quote_name(table_.info.name) + " WHERE " +
                                           table_.key_match(1) + " RETURNING 1",
                                       params, result);
        !status) {
        return status;
    }
    if (result.rows() == 0) return {dao::DbError::NotFound, "the current row was deleted"};
    return {};
}

dao::DbStatus PgRecordset::filter_keys(const std::string& filter,
                                       std::unordered_set<std::string>& out) {
    Translation translation;
    if (auto status = translate_filter(filter, table_.info, translation, Dialect::Postgres);
        !status) {
        return status;
    }
    PgResult result;
    if (auto status =
            connection_->run("SELECT " + table_.key_expression() + " FROM " +
                                 quote_name(table_.info.name) + " WHERE (" + translation.sql + ")",
                             result);
        !status) {
        return status;
    }
    for (int i = 0; i < result.rows(); ++i) out.insert(result.text(i, 0));
    return {};
}

std::unique_ptr<KeysetRecordset<std::string>> PgRecordset::sibling() const {
    std::unique_ptr<PgRecordset> set(new PgRecordset);
    set->connection_ = connection_;
    set->table_ = table_;
    return set;
}

}  // namespace sandpiper::db
