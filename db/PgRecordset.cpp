#include "db/PgRecordset.h"

#include <unordered_set>

#include "db/JetSql.h"
#include "db/SqliteConnection.h"

namespace sandpiper::db {
namespace {

using Parameters = std::vector<std::optional<std::string>>;

dao::DbStatus no_current_row() {
    return {dao::DbError::NoCurrentRow, "no current row"};
}

Parameters parameters(std::span<const dao::Value> values) {
    Parameters out;
    out.reserve(values.size());
    for (const dao::Value& v : values) out.push_back(parameter_text(v));
    return out;
}

std::string column_list(const TableInfo& table) {
    std::string out;
    for (const ColumnInfo& column : table.columns) {
        if (!out.empty()) out += ", ";
        out += quote_name(column.name);
    }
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
    std::unique_ptr<PgRecordset> set(new PgRecordset);
    set->keys_.reserve(static_cast<std::size_t>(keys.rows()));
    for (int i = 0; i < keys.rows(); ++i) set->keys_.push_back(keys.text(i, 0));
    set->connection_ = std::move(connection);
    set->staged_.resize(table.info.columns.size());
    set->table_ = std::move(table);
    set->visible_ = std::move(visible);
    set->read_only_ = read_only;
    set->position_ = set->keys_.empty() ? kNoRow : 0;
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
        set->visible_.push_back(static_cast<int>(set->visible_.size()));
    }
    set->rows_.reserve(static_cast<std::size_t>(result.rows()));
    for (int r = 0; r < result.rows(); ++r) {
        std::vector<Cell> cells;
        cells.reserve(shown.size());
        for (int i : shown) cells.push_back(result_cell(result, r, i));
        set->rows_.push_back(std::move(cells));
    }
    set->connection_ = std::move(connection);
    set->copied_ = true;
    set->read_only_ = true;
    set->position_ = set->rows_.empty() ? kNoRow : 0;
    out = std::move(set);
    return {};
}

dao::DbStatus PgRecordset::usable() const {
    if (closed_ || !connection_ || !connection_->is_open()) return closed_status();
    return {};
}

int PgRecordset::column_index(std::string_view column) const {
    const int index = table_.info.index_of(column);
    for (int shown : visible_) {
        if (shown == index) return index;
    }
    return -1;
}

// Moving away from a row, like closing the set, drops an edit that was not stored.
void PgRecordset::leave_row() {
    mode_ = Mode::Browse;
    for (auto& cell : staged_) cell.reset();
    current_.reset();
}

dao::DbStatus PgRecordset::MoveFirst() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        leave_row();
        if (size() == 0) return no_current_row();
        position_ = 0;
        return {};
    });
}

dao::DbStatus PgRecordset::MoveLast() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        leave_row();
        if (size() == 0) return no_current_row();
        position_ = size() - 1;
        return {};
    });
}

dao::DbStatus PgRecordset::MoveNext() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        leave_row();
        if (position_ == kNoRow) return no_current_row();
        ++position_;
        if (position_ >= size()) position_ = kNoRow;
        return {};
    });
}

dao::DbStatus PgRecordset::RecordCount(std::int64_t& count) {
    if (auto status = usable(); !status) return status;
    count = static_cast<std::int64_t>(size());
    return {};
}

std::string PgRecordset::select_current(bool claim) const {
    return "SELECT " + column_list(table_.info) + " FROM " + quote_name(table_.info.name) +
           " WHERE " + table_.key_match(1) + (claim ? " FOR UPDATE SKIP LOCKED" : "");
}

dao::DbStatus PgRecordset::load_current(bool claim) {
    if (current_ && !claim) return {};
    if (position_ == kNoRow) return no_current_row();
    if (copied_) {
        current_ = rows_[position_];
        return {};
    }
    const Parameters key = {keys_[position_]};
    PgResult result;
    // A claim may meet a table lock held for a flag reset, which can take a while: it waits
    // for that, while another scanner's claim on the row itself is never waited for.
    if (claim) {
        if (auto status = connection_->run("SET LOCAL lock_timeout = '15min'"); !status) {
            return status;
        }
    }
    if (auto status = connection_->run(select_current(claim), key, result); !status) {
        return status;
    }
    if (result.rows() == 0) {
        if (claim) {
            PgResult exists;
            if (connection_->run(select_current(false), key, exists).ok() && exists.rows() > 0) {
                return {dao::DbError::Busy, "another session is storing this row"};
            }
        }
        return {dao::DbError::NotFound, "the current row was deleted"};
    }
    std::vector<Cell> cells;
    cells.reserve(table_.info.columns.size());
    for (int i = 0; i < result.columns(); ++i) cells.push_back(result_cell(result, 0, i));
    current_ = std::move(cells);
    return {};
}

dao::DbStatus PgRecordset::GetField(std::string_view column, dao::Value& value) {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        const int index = column_index(column);
        if (index < 0) return {dao::DbError::NotFound, "no column " + std::string(column)};
        const auto i = static_cast<std::size_t>(index);
        const ColumnInfo& info = table_.info.columns[i];
        if (mode_ != Mode::Browse && staged_[i]) {
            value = from_cell(info, *staged_[i]);
            return {};
        }
        if (mode_ == Mode::AddNew) {
            value = std::monostate{};
            return {};
        }
        if (auto status = load_current(); !status) return status;
        value = from_cell(info, (*current_)[i]);
        return {};
    });
}

dao::DbStatus PgRecordset::SetField(std::string_view column, const dao::Value& value) {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (mode_ == Mode::Browse) {
            return {dao::DbError::NotEditing, "a field is set after Edit or AddNew"};
        }
        const int index = column_index(column);
        if (index < 0) return {dao::DbError::NotFound, "no column " + std::string(column)};
        const auto i = static_cast<std::size_t>(index);
        Cell cell;
        if (auto status = to_cell(table_.info.columns[i], value, cell); !status) return status;
        staged_[i] = std::move(cell);
        return {};
    });
}

dao::DbStatus PgRecordset::Edit() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (read_only_) return {dao::DbError::NotUpdatable, "this set cannot be changed"};
        leave_row();
        if (position_ == kNoRow) return no_current_row();
        // The edit starts from the row as it is now; inside a transaction it also claims it.
        if (auto status = load_current(connection_->in_transaction()); !status) return status;
        mode_ = Mode::Edit;
        return {};
    });
}

dao::DbStatus PgRecordset::AddNew() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (read_only_) return {dao::DbError::NotUpdatable, "this set cannot be changed"};
        leave_row();
        mode_ = Mode::AddNew;
        return {};
    });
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

dao::DbStatus PgRecordset::store_edit() {
    std::string sql;
    Parameters params;
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        if (!staged_[i]) continue;
        sql += sql.empty() ? "UPDATE " + quote_name(table_.info.name) + " SET " : ", ";
        params.push_back(bound(i, *staged_[i]));
        sql += quote_name(table_.info.columns[i].name) + " = $" + std::to_string(params.size());
    }
    if (sql.empty()) return {};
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
    std::string names, marks;
    Parameters params;
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        if (!staged_[i]) continue;
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        params.push_back(bound(i, *staged_[i]));
        names += quote_name(table_.info.columns[i].name);
        marks += "$" + std::to_string(params.size());
    }
    const std::string sql = "INSERT INTO " + quote_name(table_.info.name) +
                            (names.empty() ? std::string(" DEFAULT VALUES")
                                           : " (" + names + ") VALUES (" + marks + ")") +
                            " RETURNING " + table_.key_expression();
    PgResult result;
    if (auto status = connection_->run(sql, params, result); !status) return status;
    if (result.rows() == 1) keys_.push_back(result.text(0, 0));
    return {};
}

// Outside a transaction every stored row is one statement, stored whole or not at all.
dao::DbStatus PgRecordset::Update() {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (mode_ == Mode::Browse) {
            return {dao::DbError::NotEditing, "Update without Edit or AddNew"};
        }
        const auto status = mode_ == Mode::Edit ? store_edit() : store_new();
        // A row that could not be stored keeps its pending values, so that the caller may
        // try again.
        if (status) {
            const std::size_t keep = position_;
            leave_row();
            position_ = keep;
        }
        return status;
    });
}

dao::DbStatus PgRecordset::SetFilter(std::string_view filter) {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        filter_ = filter;
        return {};
    });
}

dao::DbStatus PgRecordset::OpenRecordset(std::unique_ptr<dao::Recordset>& out) {
    return guarded([&]() -> dao::DbStatus {
        if (auto status = usable(); !status) return status;
        if (copied_ && !filter_.empty()) {
            return {dao::DbError::NotUpdatable, "a copied query cannot be filtered again"};
        }
        std::unique_ptr<PgRecordset> set(new PgRecordset);
        set->connection_ = connection_;
        set->table_ = table_;
        set->visible_ = visible_;
        set->copied_ = copied_;
        set->read_only_ = read_only_;
        set->rows_ = rows_;
        set->staged_.resize(table_.info.columns.size());
        if (filter_.empty()) {
            set->keys_ = keys_;
        } else {
            Translation filter;
            if (auto status = translate_filter(filter_, table_.info, filter, Dialect::Postgres);
                !status) {
                return status;
            }
            PgResult result;
            if (auto status = connection_->run("SELECT " + table_.key_expression() + " FROM " +
                                                   quote_name(table_.info.name) + " WHERE (" +
                                                   filter.sql + ")",
                                               result);
                !status) {
                return status;
            }
            std::unordered_set<std::string> matching;
            for (int i = 0; i < result.rows(); ++i) matching.insert(result.text(i, 0));
            for (const std::string& key : keys_) {
                if (matching.count(key)) set->keys_.push_back(key);
            }
        }
        set->position_ = set->size() == 0 ? kNoRow : 0;
        out = std::move(set);
        return {};
    });
}

void PgRecordset::Close() {
    leave_row();
    closed_ = true;
    connection_.reset();
    keys_.clear();
    rows_.clear();
}

}  // namespace sandpiper::db
