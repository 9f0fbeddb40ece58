// How many work order sheets one core renders per second: a typical sheet (plan tasks
// and materials, one page) drawn repeatedly on this thread, nothing read from a database.
//   build/bench_sheet [count=300]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/services/printing/work_order_sheet.hpp"

int main(int argc, char** argv) {
    using namespace zorv::printing;
    int count = argc > 1 ? std::atoi(argv[1]) : 300;
    WorkOrderSheet s;
    s.id = "42";
    s.date = "05/03/2024";
    s.assigned_to = "Equipe Norte";
    s.technician = "Rafael Souza";
    s.equipment_prefix = "EX-01";
    s.equipment_name = "Escavadeira hidráulica 320";
    s.type = "Preventiva";
    s.horimeter = "1300.0";
    s.location = "Obra Serra Azul";
    s.description = "Manutenção preventiva automática gerada ao atingir 250 horas trabalhadas.";
    std::vector<SheetTask> actions;
    for (int i = 1; i <= 12; ++i) actions.push_back({i % 3 ? "Inspeção" : "Troca", "Tarefa do plano número " + std::to_string(i)});
    s.tasks = group_tasks(actions);
    s.materials = {{"M0007", "Óleo 15W40", 20, "L"}, {"M0012", "Filtro de óleo", 1, "UN"}};

    size_t bytes = render_work_order_sheet(s).size();  // warm-up
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) bytes += render_work_order_sheet(s).size();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("work order sheets: %d in %.2f s on one thread = %.0f sheets/s (%.1f KiB each)\n", count, seconds,
                count / seconds, bytes / 1024.0 / (count + 1));
    return 0;
}
