#pragma once
// Hands the network base's services to the folders below it that reach them
// through seams. Called once where the process starts.

namespace pbx {

void wire_net();

} // namespace pbx
