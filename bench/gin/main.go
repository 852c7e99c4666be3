// The baseline for bench/routes_bench.sh: the article list route written the usual way with
// gin. A token handed out by the login route is checked against a map (401 when it is missing
// or unknown) and the same 20 article rows the benchmark component gives the server are
// written as JSON from memory, in the server's envelope.
package main

import (
	"crypto/rand"
	"encoding/hex"
	"flag"
	"fmt"
	"log"
	"net"
	"net/http"
	"os"
	"sync"

	"github.com/gin-gonic/gin"
)

// The fields in the order the server writes them (its rows order attributes by name).
type article struct {
	Codigo     string  `json:"codigo"`
	Descrip    string  `json:"descrip"`
	Existencia float32 `json:"existencia"`
	Foto       string  `json:"foto"`
	Linea      string  `json:"linea"`
	Numart     string  `json:"numart"`
	Precio     float32 `json:"precio"`
	Unidad     string  `json:"unidad"`
}

type envelope struct {
	Result interface{} `json:"result"`
	Error  interface{} `json:"error"`
}

// The rows of components/bench_rows/component.cpp, value for value.
func articles() []article {
	kinds := []string{"TUERCA HEXAGONAL", "TUERCA MARIPOSA", "TUERCA DE SEGURIDAD", "TUERCA CIEGA"}
	sizes := []string{"1/4", "5/16", "3/8", "1/2", "5/8"}
	rows := make([]article, 0, 20)
	for i := 0; i < 20; i++ {
		number := 1 + i*8
		finish := "INOXIDABLE"
		if i%2 == 0 {
			finish = "GALVANIZADO"
		}
		rows = append(rows, article{
			Codigo:     fmt.Sprintf("75010000%05d", number),
			Descrip:    fmt.Sprintf("%s %s PULG ACERO %s", kinds[i%4], sizes[i%5], finish),
			Existencia: float32(40 + (i*53)%700),
			Foto:       fmt.Sprintf("FE%05d.png", number),
			Linea:      "TORN",
			Numart:     fmt.Sprintf("FE%05d", number),
			Precio:     float32(150+i*37) / 100,
			Unidad:     "PZA",
		})
	}
	return rows
}

type sessions struct {
	mu     sync.RWMutex
	tokens map[string]struct{}
}

func (s *sessions) add() string {
	b := make([]byte, 16)
	if _, err := rand.Read(b); err != nil {
		panic(err)
	}
	token := hex.EncodeToString(b)
	s.mu.Lock()
	s.tokens[token] = struct{}{}
	s.mu.Unlock()
	return token
}

func (s *sessions) known(token string) bool {
	s.mu.RLock()
	_, ok := s.tokens[token]
	s.mu.RUnlock()
	return ok
}

func main() {
	addr := flag.String("addr", "127.0.0.1:0", "address to listen on (loopback only)")
	flag.Parse()

	gin.SetMode(gin.ReleaseMode)
	store := &sessions{tokens: map[string]struct{}{}}
	rows := articles()

	r := gin.New()
	r.Use(gin.Recovery())
	r.POST("/api/v4/auth/login", func(c *gin.Context) {
		c.JSON(http.StatusOK, envelope{Result: gin.H{"token": store.add()}})
	})
	api := r.Group("/api/v4", func(c *gin.Context) {
		if !store.known(c.GetHeader("token")) {
			c.AbortWithStatusJSON(http.StatusUnauthorized, envelope{Error: "token no valido"})
			return
		}
		c.Next()
	})
	api.GET("/inventario/articulos", func(c *gin.Context) {
		c.JSON(http.StatusOK, envelope{Result: rows})
	})

	listener, err := net.Listen("tcp", *addr)
	if err != nil {
		log.Fatal(err)
	}
	// The script reads the port from this line.
	fmt.Fprintf(os.Stdout, "listening %s\n", listener.Addr())
	log.Fatal(http.Serve(listener, r))
}
