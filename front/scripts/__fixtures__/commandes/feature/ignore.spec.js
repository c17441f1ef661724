invoke("dans_un_test");
