#include "app/schemas/warehouse.hpp"

#include "app/schemas/body_reader.hpp"

namespace zorv::schemas {

StockMovementInput StockMovementInput::read(const Json& body) {
    BodyReader r(body);
    StockMovementInput in;
    in.material_id = r.integer("material_id");
    in.movement_type = r.text("movement_type");
    if (const Json* q = r.value("quantity")) {
        if (q->is_number() || q->is_string()) in.quantity = *q;
        else r.refuse(http::float_parsing(BodyReader::loc("quantity"), *q));
    } else if (body.is_object()) {
        r.refuse(http::missing_field(BodyReader::loc("quantity")));
    }
    in.reason = r.text("reason");
    in.reference_document = r.text("reference_document");
    in.notes = r.text("notes").value_or("");
    in.unit_price = r.number("unit_price");
    if (const Json* d = r.value("date")) in.date = *d;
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
    if (body.is_null()) return in;  // no body: every key absent
    BodyReader r(body);
    in.attended_by = r.text("attended_by");
    in.notes = r.text("notes");
    r.finish();
    return in;
}

}  // namespace zorv::schemas
