/*
 * Reads the bodies of the stock movement, notification, fueling and inventory routes into plain
 * structs. A BodyReader takes the keys one by one, with absent optional keys left empty, and
 * finish() closes the reading. Values whose meaning is settled later, such as a movement's
 * quantity and date or the counted stock, are passed on as raw JSON.
 */
#include "app/schemas/warehouse.hpp"

#include "app/schemas/body_reader.hpp"
#include "app/utils/text.hpp"

namespace zorv::schemas {

StockMovementInput StockMovementInput::read(const Json& body) {
    BodyReader r(body);
    StockMovementInput in;
    in.material_id = r.integer("material_id");
    in.movement_type = r.text("movement_type");
    // Numbers and strings both pass, and the value is kept as sent: 12.5 stays a number and "12.5"
    // stays text. Text that is no number is therefore not caught here.
    if (const Json* q = r.value("quantity")) {
        if (q->is_number() || q->is_string()) in.quantity = *q;
        else r.refuse(http::float_parsing(BodyReader::loc("quantity"), *q));
    } else if (body.is_object()) {
        r.refuse(http::missing_field(BodyReader::loc("quantity")));
    }
    r.describe_as("quantity", {{"type", Json::array({"number", "string"})}}, true);
    in.reason = r.text("reason");
    in.reference_document = r.text("reference_document");
    in.notes = r.text("notes").value_or("");
    in.unit_price = r.number("unit_price");
    if (const Json* d = r.value("date")) in.date = *d;
    r.describe_as("date", {{"type", "string"}, {"examples", {"2026-03-01T08:00:00"}}});
    in.cost_center = r.text("cost_center");
    in.equipment_id = r.integer("equipment_id");
    in.application = r.text("application");
    in.notification_id = r.integer("notification_id");
    in.notification_item_id = r.integer("notification_item_id");
    in.attended_by = r.text("attended_by");
    r.finish();
    return in;
}

AttendInput AttendInput::read(const Json& body) {
    AttendInput in;
    // This has to come before the reader is built, since a null body is allowed here and simply
    // yields an empty result.
    if (body.is_null()) return in;  // no body: every key absent
    BodyReader r(body);
    in.attended_by = r.text("attended_by");
    in.notes = r.text("notes");
    r.finish();
    return in;
}

FuelingInput FuelingInput::read(const Json& body) {
    BodyReader r(body);
    // This loop runs before the typed reads so that an absent key is answered before a wrongly
    // typed one. The array's order decides which key is named first.
    for (const char* key : {"equipment_id", "material_id", "quantity", "horimeter"})
        r.demand(key, std::string("Campo obrigatório: ") + key);
    FuelingInput in;
    in.equipment_id = r.integer("equipment_id").value_or(0);
    in.material_id = r.integer("material_id").value_or(0);
    in.quantity = r.number("quantity").value_or(0);
    in.horimeter = r.number("horimeter").value_or(0);
    in.date = r.text("date");
    in.unit_cost = r.number("unit_cost");
    // Kept beside operator_name because an omitted key and an explicit null both leave the name
    // empty.
    in.operator_given = r.sent("operator");
    in.operator_name = r.text("operator");
    in.notes = r.text("notes");
    r.finish();
    return in;
}

InventoryCountInput InventoryCountInput::read(const Json& body) {
    InventoryCountInput in;
    BodyReader r(body);
    const Json* data = r.value("inventory_data");
    Json line = {{"type", "object"}};
    line["properties"] = {{"material_id", {{"type", "integer"}}},
                          {"current_stock", {{"type", "number"}}},
                          {"physical_count", {{"type", "number"}}}};
    r.describe_as("inventory_data", {{"type", "array"}, {"items", std::move(line)}});
    r.finish();
    // An absent list is no error and gives zero lines, whereas a value of another type is refused
    // below.
    if (!data) return in;
    if (!data->is_array())
        throw http::ValidationError(BodyReader::loc("inventory_data"), "Input should be a valid list", "list_type");
    // Each element yields one line, even when it is not an object, so the lines keep the count and
    // order of the body.
    for (const Json& line : *data) {
        InventoryLine l;
        if (line.is_object()) {
            if (auto it = line.find("material_id"); it != line.end()) {
                // 42 and " 42 " both give 42. A fraction such as 4.5 leaves the material empty.
                if (it->is_number_integer()) l.material_id = it->get<int64_t>();
                else if (it->is_string()) l.material_id = text::to_int(text::trim(it->get<std::string>()));
            }
            l.current_stock = line.value("current_stock", Json());
            l.physical_count = line.value("physical_count", Json());
        }
        in.lines.push_back(std::move(l));
    }
    return in;
}

}  // namespace zorv::schemas
