#NAME "Проверка импорта DSL"
#INDEX_LANGUAGE "Russian"
#CONTENTS_LANGUAGE "English"

проверка
	[m1][trn]check, test[/trn][/m]
colo(u)r
	[m1]цвет [ex]a bright colour[/ex][/m]
