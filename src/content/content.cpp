// placeholder: keeps the package library non-empty until its first concern lands
namespace zevo::content {}
