/*
 * Declares the people tables and the word lists used for labor types and sectors. The other tables
 * point to an employee by a plain integer, with no foreign key, so the database neither refuses an
 * unknown employee_id nor removes rows when an employee is deleted. Code that writes or deletes
 * has to see to both. Times default to local time.
 */
#include "app/models/hr.hpp"

namespace zorv::models {
using namespace db;

// The column itself is plain text, so the database does not enforce this list.
const std::vector<std::string> kAllowedLaborTypes{"Direta", "Indireta"};
// A std::string match is byte for byte, so accents and capitals count: "manutenção" is not
// "Manutenção".
const std::vector<std::string> kAllowedSectors{"Manutenção", "Suprimentos",           "Qualidade",
                                               "Engenharia", "Segurança do Trabalho", "Administrativo"};
// Not a capital copy of the list above: only maintenance is in both. Upper-casing byte by byte
// would not turn "ç" into "Ç" in UTF-8.
const std::vector<std::string> kUserSectorsUpper{"MANUTENÇÃO", "ALMOXARIFADO", "RECURSOS HUMANOS", "COMERCIAL",
                                                 "APROPRIAÇÃO DE OBRA"};

// matricula has no default, so the caller supplies it, and of two inserts with the same number the
// second fails. An absent badge is best stored as null, since two empty strings would clash.
const Table employees{"employees",
                      {
                          id(),
                          integer("matricula").required().unique().indexed(),
                          text("name", 200).required(),
                          text("badge_code", 50).unique().indexed(),
                          text("corporate_email", 200),
                          text("personal_email", 200),
                          text("phone", 50),
                          text("emergency_contact_name", 200),
                          text("emergency_contact_phone", 50),
                          text("emergency_contact_relation", 100),
                          text("labor_type", 20).required(),
                          text("sector", 100).required(),
                          text("role", 100).required(),
                          real("initial_salary").required(),
                          tenant_id(),
                          boolean("is_active").default_to(true),
                          datetime("created_at").default_local_now(),
                          datetime("updated_at").default_local_now(),
                      }};

// Times are text, so a length must be computed: from 22:00 to 06:00 gives -16 hours, plus 24 is 8,
// less a 60-minute break is 7.
const Table hr_shifts{"hr_shifts",
                      {
                          id(),
                          text("name", 100).required(),
                          text("start_time", 5).required(),
                          text("end_time", 5).required(),
                          integer("break_minutes").default_to(int64_t{0}),
                          datetime("created_at").default_local_now(),
                          tenant_id(),
                      }};

// valid_to may be null, and a test such as valid_to >= now is not true for null, so open rows need
// their own condition. The weekly_hours column is unrelated to the equipment table of that name.
const Table hr_employee_schedules{"hr_employee_schedules",
                                  {
                                      id(),
                                      integer("employee_id").required(),
                                      integer("shift_id").required(),
                                      datetime("valid_from").required(),
                                      datetime("valid_to"),
                                      real("weekly_hours").default_to(44.0),
                                      tenant_id(),
                                      datetime("created_at").default_local_now(),
                                  }};

// One row per punch, so worked time comes from pairing rows. Local time repeats an hour when
// clocks go back; id can settle the order.
const Table hr_timeclock_logs{"hr_timeclock_logs",
                              {
                                  id(),
                                  integer("employee_id").required(),
                                  datetime("timestamp").default_local_now(),
                                  text("action", 10).required(),
                                  text("source", 20).default_to("web"),
                                  text("note", 200),
                                  tenant_id(),
                              }};

// base_salary is stored with each entry, so a later change to the employee's pay leaves past
// entries alone.
const Table hr_payrolls{"hr_payrolls",
                        {
                            id(),
                            integer("employee_id").required(),
                            text("period", 7).required(),
                            real("base_salary").required(),
                            real("overtime_hours").default_to(0.0),
                            real("overtime_value").default_to(0.0),
                            real("deductions").default_to(0.0),
                            real("net_pay").default_to(0.0),
                            tenant_id(),
                            datetime("processed_at").default_local_now(),
                        }};

// The percentage is per row: two rows of 60 for one employee are accepted, though they add up to
// 120.
const Table hr_project_allocations{"hr_project_allocations",
                                   {
                                       id(),
                                       integer("employee_id").required(),
                                       text("project_code", 100).required(),
                                       datetime("start_date").required(),
                                       datetime("end_date"),
                                       real("allocation_percent").default_to(100.0),
                                       tenant_id(),
                                       datetime("created_at").default_local_now(),
                                   }};

}  // namespace zorv::models
